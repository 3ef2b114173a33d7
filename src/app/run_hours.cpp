#include "app/run_hours.h"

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

}  // namespace

std::optional<WeekHours> chosen_hours(const JobSettings& settings) {
    switch (settings.hours) {
        case RunHours::AnyTime:
            return std::nullopt;
        case RunHours::AtNight:
            return at_night();
        case RunHours::OutsideWorkingHours:
            return outside_working_hours();
        case RunHours::Custom:
            if (settings.custom_hours.windows.empty()) return std::nullopt;
            return settings.custom_hours;
    }
    return std::nullopt;
}

}  // namespace corvane
