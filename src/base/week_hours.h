#pragma once
// Hours of the week as the local clock shows them: windows such as "Mon-Fri 17:00-09:00" or
// "22:00-07:00", read defensively from the text a user writes in the settings file. Plain functions
// of the time in the C library's local time zone (TZ, else /etc/localtime), daylight saving
// included; a caller that wants a zone changed since to count calls tzset() first. Any thread.
//
// The text: windows separated by ";". A window is an optional day list and a time range. Days
// are Mon Tue Wed Thu Fri Sat Sun, single ("Sat"), as a range ("Mon-Fri") or listed with ","
// ("Sat,Sun"); without days it holds every day. The range is HH:MM-HH:MM, with 24:00 allowed as
// an end. A range that ends before it starts runs past midnight into the next day: its days name
// the day it starts. A range that starts and ends at the same minute holds nothing and is refused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct HoursWindow {
    std::uint8_t days = 0x7f;  // bit 0 Monday ... bit 6 Sunday: the days the window starts on
    int start = 0;             // minutes after local midnight, 0 to 1439
    int end = 0;               // 1 to 1440; at or before start: the next day's
    bool operator==(const HoursWindow&) const = default;
};

struct WeekHours {
    std::vector<HoursWindow> windows;
    bool operator==(const WeekHours&) const = default;
};

// Nothing for a text that is not entirely windows as described above.
std::optional<WeekHours> parse_week_hours(std::string_view text);

// The most windows hours need once merged: a window for every half hour of the week.
inline constexpr std::size_t MOST_MERGED_WINDOWS = 7 * 48;
// The same hours in few windows: overlapping and touching windows joined, cut at midnight, and
// windows of the same times on several days made one. Costs n log n in the windows, so a caller
// merges once and keeps the result.
WeekHours merged(const WeekHours& hours);

// Whether local time at `when` falls in one of the windows.
bool within(const WeekHours& hours, std::chrono::system_clock::time_point when);
// The next moment after `when`, within eight days, at which `within` changes; nothing when it
// never does (no windows, or every minute of the week). Also a change the clock causes when it
// jumps (a window that starts in the hour a daylight-saving day skips). Grows with the windows
// times their log: merged hours keep it short.
std::optional<std::chrono::system_clock::time_point> next_change(const WeekHours& hours,
                                                                 std::chrono::system_clock::time_point when);

}  // namespace corvane
