#include "base/week_hours.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace corvane {
namespace {

constexpr const char* DAY_NAMES[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int MINUTES_A_DAY = 24 * 60;
constexpr int MINUTES_A_WEEK = 7 * MINUTES_A_DAY;
constexpr int DAYS_LOOKED_AHEAD = 8;
constexpr std::time_t SECONDS_A_DAY = 24 * 3600;

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::optional<int> day_number(std::string_view name) {
    name = trim(name);
    if (name.size() != 3) return std::nullopt;
    for (int day = 0; day < 7; ++day) {
        bool same = true;
        for (size_t i = 0; i < 3; ++i)
            same = same && std::tolower(static_cast<unsigned char>(name[i])) ==
                               std::tolower(static_cast<unsigned char>(DAY_NAMES[day][i]));
        if (same) return day;
    }
    return std::nullopt;
}

// "Mon-Fri", "Sat,Sun", "Wed", "Fri-Mon" (a range may wrap round the week).
std::optional<std::uint8_t> parse_days(std::string_view text) {
    std::uint8_t days = 0;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;
        auto dash = part.find('-');
        auto first = day_number(part.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : day_number(part.substr(dash + 1));
        if (!first || !last) return std::nullopt;
        for (int day = *first;; day = (day + 1) % 7) {
            days |= static_cast<std::uint8_t>(1u << day);
            if (day == *last) break;
        }
    }
    return days ? std::optional(days) : std::nullopt;
}

// "HH:MM" with HH 0-24 (24 only as 24:00) and MM 0-59.
std::optional<int> parse_time(std::string_view text, bool end) {
    text = trim(text);
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
    int parts[2] = {0, 0};
    std::string_view digits[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i)
        for (char c : digits[i]) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    int minutes = parts[0] * 60 + parts[1];
    if (parts[1] > 59 || minutes > (end ? MINUTES_A_DAY : MINUTES_A_DAY - 1)) return std::nullopt;
    return minutes;
}

std::optional<HoursWindow> parse_window(std::string_view text) {
    text = trim(text);
    HoursWindow window;
    auto space = text.find_first_of(" \t");
    if (space != std::string_view::npos) {
        auto days = parse_days(text.substr(0, space));
        if (!days) return std::nullopt;
        window.days = *days;
        text = trim(text.substr(space));
    }
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = parse_time(text.substr(0, dash), false);
    auto end = parse_time(text.substr(dash + 1), true);
    if (!start || !end || *start == *end) return std::nullopt;
    window.start = *start;
    window.end = *end == 0 ? MINUTES_A_DAY : *end;  // "21:00-00:00" ends at midnight, as 24:00 does
    return window;
}

// Local weekday (0 Monday) and minute of the day at `when`.
std::pair<int, int> local_minute(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return {(parts.tm_wday + 6) % 7, parts.tm_hour * 60 + parts.tm_min};
}

bool starts_on(const HoursWindow& window, int day) {
    return (window.days >> day) & 1u;
}

long utc_offset(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    return parts.tm_gmtoff;
}

// The moments in (from, to] at which the zone's offset from UTC changes: the clock jumps there.
// Looked for hour by hour, each found to the second by halving.
std::vector<std::time_t> offset_changes(std::time_t from, std::time_t to) {
    std::vector<std::time_t> changes;
    constexpr std::time_t HOUR = 3600;
    long before = utc_offset(from);
    for (std::time_t low = from; low < to; low += HOUR) {
        std::time_t high = std::min(low + HOUR, to);
        long after = utc_offset(high);
        if (after == before) continue;
        std::time_t a = low, b = high;  // the offset at a is `before`, at b another
        while (b - a > 1) {
            std::time_t middle = a + (b - a) / 2;
            (utc_offset(middle) == before ? a : b) = middle;
        }
        changes.push_back(b);
        before = after;
    }
    return changes;
}

// Each minute of the day at which a window starts or ends, with the days on which it does (an end
// past midnight falls on the next day).
std::vector<std::pair<int, std::uint8_t>> boundary_days(const WeekHours& hours) {
    std::map<int, std::uint8_t> days;
    for (const auto& w : hours.windows) {
        days[w.start] |= w.days;
        bool next_day = w.end <= w.start || w.end == MINUTES_A_DAY;
        auto end_days = next_day ? static_cast<std::uint8_t>(((w.days << 1) | (w.days >> 6)) & 0x7f) : w.days;
        days[w.end % MINUTES_A_DAY] |= end_days;
    }
    return {days.begin(), days.end()};
}

}  // namespace

std::optional<WeekHours> parse_week_hours(std::string_view text) {
    WeekHours hours;
    if (trim(text).empty()) return std::nullopt;
    while (true) {
        auto semicolon = text.find(';');
        auto window = parse_window(text.substr(0, semicolon));
        if (!window) return std::nullopt;
        hours.windows.push_back(*window);
        if (semicolon == std::string_view::npos) break;
        text = text.substr(semicolon + 1);
    }
    return hours;
}

bool within(const WeekHours& hours, std::chrono::system_clock::time_point when) {
    auto [day, minute] = local_minute(when);
    int yesterday = (day + 6) % 7;
    for (const auto& w : hours.windows) {
        if (w.start < w.end) {
            if (starts_on(w, day) && minute >= w.start && minute < w.end) return true;
        } else {
            if (starts_on(w, day) && minute >= w.start) return true;
            if (starts_on(w, yesterday) && minute < w.end) return true;
        }
    }
    return false;
}

WeekHours merged(const WeekHours& hours) {
    // Each window on each of its days as minutes of the week, a run past Sunday's midnight wrapped.
    std::vector<std::pair<int, int>> spans;
    for (const auto& w : hours.windows)
        for (int day = 0; day < 7; ++day) {
            if (!starts_on(w, day)) continue;
            int start = day * MINUTES_A_DAY + w.start;
            int end = day * MINUTES_A_DAY + (w.start < w.end ? w.end : w.end + MINUTES_A_DAY);
            spans.emplace_back(start, std::min(end, MINUTES_A_WEEK));
            if (end > MINUTES_A_WEEK) spans.emplace_back(0, end - MINUTES_A_WEEK);
        }
    std::sort(spans.begin(), spans.end());
    // Joined where they overlap or touch, and cut at each midnight.
    std::vector<std::pair<int, int>> joined;
    for (const auto& [start, end] : spans) {
        if (!joined.empty() && start <= joined.back().second)
            joined.back().second = std::max(joined.back().second, end);
        else
            joined.emplace_back(start, end);
    }
    WeekHours out;
    for (auto [start, end] : joined)
        while (start < end) {
            int day = start / MINUTES_A_DAY;
            int piece_end = std::min(end, (day + 1) * MINUTES_A_DAY);
            HoursWindow piece{static_cast<std::uint8_t>(1u << day), start % MINUTES_A_DAY,
                              piece_end - day * MINUTES_A_DAY};
            auto same_times = std::find_if(out.windows.begin(), out.windows.end(), [&](const HoursWindow& w) {
                return w.start == piece.start && w.end == piece.end;
            });
            if (same_times != out.windows.end())
                same_times->days |= piece.days;
            else
                out.windows.push_back(piece);
            start = piece_end;
        }
    return out;
}

// The state can change only at a window's start or end on the local clock, or when the clock
// itself jumps. Each such minute of the coming days is turned into moments by the time zone's
// rules, once as summer time and once as standard time, so that an hour a daylight-saving change
// repeats is seen twice; the zone's changes of offset are moments of their own (a window that
// starts in the hour the clock skips begins when the clock jumps into it). The first moment whose
// state differs is at most an hour past the change (a minute a change skips reads as the one an
// hour on): the change is found by going back minute by minute from there.
std::optional<std::chrono::system_clock::time_point> next_change(const WeekHours& hours,
                                                                 std::chrono::system_clock::time_point when) {
    std::time_t now = std::chrono::system_clock::to_time_t(when);
    std::tm today{};
    localtime_r(&now, &today);
    std::vector<std::time_t> moments = offset_changes(now, now + (DAYS_LOOKED_AHEAD + 2) * SECONDS_A_DAY);
    auto boundaries = boundary_days(hours);
    for (int offset = 0; offset <= DAYS_LOOKED_AHEAD; ++offset) {
        int day = (today.tm_wday + 6 + offset) % 7;
        for (const auto& [minute, days] : boundaries) {
            if (!((days >> day) & 1u)) continue;
            for (int summer : {0, 1}) {
                std::tm parts{};
                parts.tm_year = today.tm_year;
                parts.tm_mon = today.tm_mon;
                parts.tm_mday = today.tm_mday + offset;
                parts.tm_hour = minute / 60;
                parts.tm_min = minute % 60;
                parts.tm_isdst = summer;
                std::time_t moment = std::mktime(&parts);
                if (moment != static_cast<std::time_t>(-1) && moment > now) moments.push_back(moment);
            }
        }
    }
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    bool state = within(hours, when);
    std::optional<std::chrono::system_clock::time_point> first;
    for (std::time_t moment : moments) {
        auto candidate = std::chrono::system_clock::from_time_t(moment);
        if (within(hours, candidate) != state) {
            first = candidate;
            break;
        }
    }
    if (!first) return std::nullopt;
    constexpr auto MINUTE = std::chrono::minutes(1);
    for (int step = 0; step < 2 * 60 && *first - MINUTE > when && within(hours, *first - MINUTE) != state; ++step)
        *first -= MINUTE;
    return first;
}

}  // namespace corvane
