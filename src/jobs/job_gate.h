#pragma once
// The pause flag driven by the job policy: the one place that writes `worker.pause`. It holds the
// policy, feeds it the desktop's states and the user's choices, keeps the stored settings and
// writes or deletes the flag whenever the answer changes. Main thread only.
//
// The flag tells the engine the reason: the user's pause writes "paused from the menu bar\n",
// a snooze "paused from the menu bar until <UTC time>\n" and a policy "paused while ...\n". At
// start a flag of any other content is taken as the user's own pause. A change to the file from
// outside (deleted, or created by hand) counts as the user's hand too.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "jobs/job_policy.h"
#include "jobs/settings_store.h"
#include "shell/desktop.h"

namespace corvane {

class JobGate {
public:
    struct Timing {
        std::chrono::milliseconds lift_delay{std::chrono::seconds(60)};
        std::chrono::milliseconds idle_minute{std::chrono::minutes(1)};  // shortened by tests
    };

    // `desktop` may be null: then nothing is known about power or input; `store` may be null:
    // then nothing is stored.
    JobGate(std::filesystem::path flag, Desktop* desktop, SettingsStore* store, Clock& clock, Timing timing);

    // Reads the stored settings and the flag, and starts watching the desktop.
    void start();
    // Takes the time and the flag file into account; called at every status poll.
    void refresh();
    // The app ends: a policy's pause goes with it, the user's own pause and a snooze stay.
    void quit();

    // The user's choices from the menu.
    void toggle_pause();
    void snooze(std::chrono::minutes length);
    void resume_now();
    void set_policy(Condition condition, bool on);
    void set_idle_minutes(int minutes);
    void set_processor_limit(int percent);
    // Cooling's word: new jobs wait for the computer to cool down.
    void observe_heat(bool too_hot);
    // A choice of hours; Custom only when the settings hold custom windows.
    void set_hours(RunHours hours);

    PauseReason reason() const { return reason_; }
    std::optional<std::chrono::seconds> snooze_left() { return policy_.snooze_left(clock_.now()); }
    const JobSettings& settings() const { return policy_.settings(); }
    // When the chosen hours let jobs run again, while they hold them back.
    std::optional<WallTime> hours_resume() const { return policy_.hours_resume(); }
    // The custom hours are too many to use: jobs run at any time.
    bool too_many_hours() const { return policy_.too_many_hours(); }
    // Whether the connection is metered (nothing: cannot tell), and whether the user's choice
    // makes downloads of their own accord wait for that.
    std::optional<bool> metered() const { return metered_; }
    bool downloads_wait() const { return metered_ == true && policy_.settings().pause_on_metered; }
    // Runs after every change of the reason or the settings.
    std::function<void()> changed;

    // What the flag holds for a reason (nothing for None); the snooze's text names its end.
    static std::optional<std::string> flag_text(PauseReason reason, std::optional<WallTime> snooze_until);

private:
    void observe(Condition condition, std::optional<bool> holds);
    void apply(bool reconcile = true);
    void write_flag(const std::optional<std::string>& text);
    void store_settings();
    void watch_input();

    std::filesystem::path flag_;
    Desktop* desktop_;
    SettingsStore* store_;
    Clock& clock_;
    Timing timing_;
    JobPolicy policy_;
    JobSettings stored_;
    PauseReason reason_ = PauseReason::None;
    std::optional<bool> metered_;
    std::optional<std::string> written_;  // the flag's content as last written or read; nothing: no flag
};

}  // namespace corvane
