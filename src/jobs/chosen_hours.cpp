#include "jobs/chosen_hours.h"

#include <ctime>

namespace corvane {
namespace {

constexpr int HOUR = 60;

// Every day from 22:00 to 7:00 the next morning.
WeekHours at_night() {
    return {{HoursWindow{0x7f, 22 * HOUR, 7 * HOUR}}};
}

// Outside Monday to Friday, 9:00 to 17:00: weekday evenings and nights up to 9:00 the next
// morning, all of Saturday and Sunday, and Monday up to 9:00.
WeekHours outside_working_hours() {
    constexpr std::uint8_t MON_TO_FRI = 0x1f, SAT_SUN = 0x60, MON = 0x01;
    return {{HoursWindow{MON_TO_FRI, 17 * HOUR, 9 * HOUR}, HoursWindow{SAT_SUN, 0, 24 * HOUR},
             HoursWindow{MON, 0, 9 * HOUR}}};
}

// "3600 CET": the zone's offset and name at `when`.
std::string zone_at(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return std::to_string(parts.tm_gmtoff) + " " + (parts.tm_zone ? parts.tm_zone : "");
}

}  // namespace

std::optional<WeekHours> chosen_hours(const JobSettings& settings) {
    switch (settings.hours) {
        case RunHours::AnyTime:
            return std::nullopt;
        case RunHours::AtNight:
            return at_night();
        case RunHours::OutsideWorkingHours:
            return outside_working_hours();
        case RunHours::Custom: {
            if (settings.custom_hours.windows.empty()) return std::nullopt;
            auto hours = merged(settings.custom_hours);
            if (hours.windows.size() > MOST_MERGED_WINDOWS) return std::nullopt;
            return hours;
        }
    }
    return std::nullopt;
}

void HoursWatch::set(const JobSettings& settings) {
    auto hours = chosen_hours(settings);
    too_many_ = settings.hours == RunHours::Custom && !settings.custom_hours.windows.empty() && !hours;
    if (hours == hours_) return;
    hours_ = std::move(hours);
    kept_.reset();
}

std::optional<HoursWatch::Look> HoursWatch::look(Time now) {
    if (!hours_) return std::nullopt;
    // Until the change it named, the answer holds: nothing about the hours changes before it.
    // The zone at the asked moment, read again, tells a zone changed since.
    bool holds = kept_ && kept_->asked <= now && (!kept_->change || now < *kept_->change) &&
                 zone_at(kept_->asked) == kept_->zone;
    if (!holds) {
        ++asked_;
        bool outside = !within(*hours_, now);
        kept_ = Kept{now, next_change(*hours_, now), zone_at(now), outside};
    }
    return Look{kept_->outside, kept_->change};
}

}  // namespace corvane
