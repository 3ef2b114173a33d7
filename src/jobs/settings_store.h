#pragma once
// Where the settings are kept: a GLib key file, `${XDG_CONFIG_HOME:-~/.config}/corvane/settings.ini`:
//
//   [jobs]
//   pause-on-battery=true
//   pause-in-power-saver=true
//   pause-while-in-use=false
//   idle-minutes=3
//   snooze-until=2026-12-16T21:13:00Z      (only while a snooze runs)
//   processor-limit=100                    (percent of all processors: 100, 75, 50 or 25)
//   slow-down-when-hot=true
//   pause-on-metered=true
//   pause-while-gaming=true
//   hours=any                              (any, night, outside-working-hours or custom)
//   custom-hours=Mon-Fri 18:00-23:30; Sat,Sun 08:00-24:00
//
// hours=night is 22:00 to 7:00 every day; outside-working-hours is all but Monday to Friday,
// 9:00 to 17:00. custom-hours holds the windows hours=custom runs jobs in, on the local clock
// (base/week_hours.h): windows separated by ";", each an optional day list (Mon-Fri, Sat,Sun,
// Wed) and a range HH:MM-HH:MM, 24:00 allowed as an end; a range that ends before it starts runs
// past midnight ("22:00-06:00"), one that starts and ends at the same minute is refused. An
// unknown hours value, or hours=custom without readable custom-hours, means any time.
//
// A missing file means the defaults. A file that cannot be read, or a value that makes no sense,
// means the defaults for what is wrong, said once on standard error; the file is left as it is
// until the user changes a setting, and then replaced in one step (keys of other groups kept).
//
// The pause switches' keys are the conditions table's (jobs/conditions.h). GLib's key file reads
// and writes the format, as it always has; GLib is a portable library, not a toolkit.
#include <optional>
#include <string>

#include "base/env.h"
#include "jobs/job_settings.h"

namespace corvane {

// Keeps the settings between runs; tests keep them in memory.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored settings; the defaults when there are none or they cannot be read.
    virtual JobSettings load() = 0;
    // Replaces the stored settings in one step. Answers the error, if any.
    virtual std::optional<std::string> save(const JobSettings& settings) = 0;
};

class SettingsFile final : public SettingsStore {
public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}
    // The file of this user: under an absolute $XDG_CONFIG_HOME, else ~/.config.
    static std::string path_for(const Env& env);

    JobSettings load() override;
    std::optional<std::string> save(const JobSettings& settings) override;
    const std::string& path() const { return path_; }

private:
    void complain(const std::string& what);

    std::string path_;
    bool complained_ = false;
};

}  // namespace corvane
