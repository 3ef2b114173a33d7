#pragma once
// The hours behind each choice of "Run jobs": the windows in which jobs may run, on the local
// clock. Plain functions, any thread; HoursWatch is one thread's.
#include <chrono>
#include <optional>
#include <string>

#include "base/i18n.h"
#include "base/week_hours.h"
#include "jobs/job_settings.h"

namespace corvane {

// Said once when the custom hours hold more windows than hours can need: jobs then run any time.
inline constexpr const char* TOO_MANY_HOURS_TEXT =
    N_("Too many custom hours in settings.ini: jobs run at any time until they are fewer.");

// The windows the settings allow jobs in, merged; nothing when they allow any time (so also for
// custom hours without windows, which a damaged file could leave, and for custom hours that even
// merged are more than MOST_MERGED_WINDOWS). Costs n log n in the custom windows.
std::optional<WeekHours> chosen_hours(const JobSettings& settings);

// The chosen hours of one set of settings, merged once, with the next change kept until that
// moment has passed: the policy looks at every status poll, and a long list of hours makes
// next_change costly. A clock set back or another time zone asks again.
class HoursWatch {
public:
    using Time = std::chrono::system_clock::time_point;

    void set(const JobSettings& settings);
    const std::optional<WeekHours>& hours() const { return hours_; }
    bool too_many() const { return too_many_; }

    // Whether `now` falls outside the hours, and when that next changes.
    struct Look {
        bool outside = false;
        std::optional<Time> change;
    };
    // How often next_change ran: the answer is kept between changes.
    int asked() const { return asked_; }
    // Nothing when the hours allow any time. Reads the time zone as the C library has it now.
    std::optional<Look> look(Time now);

private:
    struct Kept {
        Time asked;                  // the moment the answer is for
        std::optional<Time> change;  // next_change's answer then
        std::string zone;            // the zone's offset and name at `asked`, to see a zone change
        bool outside;
    };
    std::optional<WeekHours> hours_;
    bool too_many_ = false;
    std::optional<Kept> kept_;
    int asked_ = 0;
};

}  // namespace corvane
