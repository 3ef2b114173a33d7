#include "base/week_hours.h"

#include <cctype>
#include <ctime>

namespace corvane {
namespace {

constexpr const char* DAY_NAMES[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int MINUTES_A_DAY = 24 * 60;
constexpr int DAYS_LOOKED_AHEAD = 8;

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
    window.end = *end;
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

// The state can change only at a window's start or end on the local clock. Each such minute of
// the coming days is turned into moments by the time zone's rules, once as summer time and once
// as standard time, so that an hour a daylight-saving change repeats is seen twice. The first
// moment whose state differs is at most an hour past the change (a minute a change skips reads
// as the one an hour on): the change is found by going back minute by minute from there.
std::optional<std::chrono::system_clock::time_point> next_change(const WeekHours& hours,
                                                                 std::chrono::system_clock::time_point when) {
    std::vector<int> minutes;
    for (const auto& w : hours.windows) {
        minutes.push_back(w.start);
        minutes.push_back(w.end % MINUTES_A_DAY);
    }
    std::time_t now = std::chrono::system_clock::to_time_t(when);
    std::tm today{};
    localtime_r(&now, &today);
    bool state = within(hours, when);
    std::optional<std::chrono::system_clock::time_point> first;
    for (int offset = 0; offset <= DAYS_LOOKED_AHEAD && !first; ++offset) {
        for (int minute : minutes) {
            for (int summer : {0, 1}) {
                std::tm parts{};
                parts.tm_year = today.tm_year;
                parts.tm_mon = today.tm_mon;
                parts.tm_mday = today.tm_mday + offset;
                parts.tm_hour = minute / 60;
                parts.tm_min = minute % 60;
                parts.tm_isdst = summer;
                std::time_t moment = std::mktime(&parts);
                if (moment == static_cast<std::time_t>(-1) || moment <= now) continue;
                auto candidate = std::chrono::system_clock::from_time_t(moment);
                if (within(hours, candidate) != state && (!first || candidate < *first)) first = candidate;
            }
        }
    }
    if (!first) return std::nullopt;
    constexpr auto MINUTE = std::chrono::minutes(1);
    for (int step = 0; step < 2 * 60 && *first - MINUTE > when && within(hours, *first - MINUTE) != state; ++step)
        *first -= MINUTE;
    return first;
}

}  // namespace corvane
