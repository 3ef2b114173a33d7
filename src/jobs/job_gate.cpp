#include "jobs/job_gate.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/durable_file.h"
#include "base/small_file.h"

namespace corvane {
namespace {

constexpr const char* BY_HAND = "paused from the menu bar\n";
constexpr const char* SNOOZE_START = "paused from the menu bar until ";
constexpr const char* POLICY_START = "paused while ";
// A stored snooze never runs longer than the longest one the menu offers, whatever the file says
// or however the clock was set back.
constexpr auto LONGEST_SNOOZE = std::chrono::hours(8);
constexpr size_t FLAG_READ_LIMIT = 4096;

bool is_own_text(const std::string& content) {
    return content.starts_with(SNOOZE_START) || content.starts_with(POLICY_START);
}

std::string utc_text(WallTime time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The flag's content, or nothing when there is no flag. Anything else at its path (a FIFO, a
// folder) is read as an empty flag, without waiting on it.
std::optional<std::string> read_flag(const std::filesystem::path& flag) {
    std::error_code error;
    if (!std::filesystem::exists(flag, error)) return std::nullopt;
    return read_small_file(flag, FLAG_READ_LIMIT).value_or("");
}

}  // namespace

JobGate::JobGate(std::filesystem::path flag, Desktop* desktop, SettingsStore* store, Clock& clock, Timing timing)
    : flag_(std::move(flag)),
      desktop_(desktop),
      store_(store),
      clock_(clock),
      timing_(timing),
      policy_(timing.lift_delay) {}

std::optional<std::string> JobGate::flag_text(PauseReason reason, std::optional<WallTime> snooze_until) {
    switch (reason) {
        case PauseReason::None:
            return std::nullopt;
        case PauseReason::Manual:
            return std::string(BY_HAND);
        case PauseReason::Snooze:
            return SNOOZE_START + (snooze_until ? utc_text(*snooze_until) : "") + "\n";
        default:
            break;
    }
    const ConditionRow* row = row_of(reason);
    if (!row) return std::nullopt;
    return std::string(POLICY_START) + row->flag_text + "\n";
}

void JobGate::start() {
    auto now = clock_.now();
    stored_ = store_ ? store_->load() : JobSettings{};
    JobSettings settings = stored_;
    if (settings.snooze_until && *settings.snooze_until > now + LONGEST_SNOOZE)
        settings.snooze_until = now + LONGEST_SNOOZE;
    policy_.set_settings(settings, now);
    auto content = read_flag(flag_);
    if (content && !is_own_text(*content)) policy_.set_paused_by_hand(true);
    written_ = content;
    if (desktop_) {
        DesktopWatch watch;
        for (const auto& row : CONDITIONS)
            if (row.source)
                watch.*row.source = [this, condition = row.condition](std::optional<bool> holds) {
                    observe(condition, holds);
                };
        watch.resumed = [this] { apply(); };
        desktop_->watch(std::move(watch));
    }
    watch_input();
    apply(false);
}

void JobGate::observe(Condition condition, std::optional<bool> holds) {
    if (condition == Condition::Metered) metered_ = holds;
    policy_.observe(condition, holds, clock_.now());
    apply();
}

void JobGate::refresh() {
    apply();
}

// Decides and brings the flag in line. A flag changed from outside since the last write is the
// user's hand; a flag that cannot be written or deleted leaves the state as the file shows it.
void JobGate::apply(bool notice_outside) {
    auto now = clock_.now();
    if (notice_outside) {
        auto content = read_flag(flag_);
        if (content.has_value() != written_.has_value()) {
            if (content)
                policy_.set_paused_by_hand(true);
            else
                policy_.resume_by_hand(now);
            written_ = content;
        }
    }
    reason_ = policy_.update(now);
    write_flag(flag_text(reason_, policy_.settings().snooze_until));
    if (written_.has_value() != (reason_ != PauseReason::None)) {
        if (!written_)
            policy_.resume_by_hand(now);
        else
            policy_.set_paused_by_hand(true);
        reason_ = policy_.update(now);
        write_flag(flag_text(reason_, policy_.settings().snooze_until));
    }
    if (changed) changed();
}

// Written durably (a file beside, flushed, renamed over), so the flag never disappears or shows
// half its text while its reason changes, nor comes back empty after a power cut. Only the flag's
// existence pauses the engine: when the text does not fit (a full disk) an empty flag is made,
// which takes no room. The user's own flag of another content is left as it is.
void JobGate::write_flag(const std::optional<std::string>& text) {
    if (text == written_) return;
    if (reason_ == PauseReason::Manual && written_ && !is_own_text(*written_)) return;
    std::error_code error;
    if (!text) {
        std::filesystem::remove(flag_, error);
    } else if (write_file_durably(flag_, *text) && !std::filesystem::exists(flag_, error)) {
        std::ofstream{flag_, std::ios::binary};
    }
    written_ = read_flag(flag_);
}

void JobGate::quit() {
    if (reason_ == PauseReason::Manual || reason_ == PauseReason::Snooze) return;
    if (written_ && is_own_text(*written_)) write_flag(std::nullopt);
}

void JobGate::store_settings() {
    if (!store_ || policy_.settings() == stored_) return;
    if (auto error = store_->save(policy_.settings()))
        std::fprintf(stderr, "corvane: the settings could not be saved: %s\n", error->c_str());
    else
        stored_ = policy_.settings();
}

void JobGate::watch_input() {
    if (!desktop_) return;
    const auto& settings = policy_.settings();
    if (settings.pause_while_in_use)
        desktop_->watch_input(timing_.idle_minute * settings.idle_minutes);
    else
        desktop_->watch_input(std::nullopt);
}

void JobGate::toggle_pause() {
    if (reason_ == PauseReason::None)
        policy_.set_paused_by_hand(true);
    else
        policy_.resume_by_hand(clock_.now());
    store_settings();
    apply(false);
}

void JobGate::snooze(std::chrono::minutes length) {
    auto now = clock_.now();
    // A snooze is a pause with an end: it takes the place of the user's open-ended pause.
    policy_.set_paused_by_hand(false);
    policy_.snooze_until(std::chrono::time_point_cast<std::chrono::seconds>(now + length));
    store_settings();
    apply(false);
}

void JobGate::resume_now() {
    policy_.resume_by_hand(clock_.now());
    store_settings();
    apply(false);
}

void JobGate::set_policy(Condition condition, bool on) {
    const auto& row = row_of(condition);
    if (!row.setting) return;
    JobSettings settings = policy_.settings();
    settings.*row.setting = on;
    policy_.set_settings(settings, clock_.now());
    // What the input source said is stale once it stops being asked.
    if (condition == Condition::InUse && !on) policy_.observe(Condition::InUse, std::nullopt, clock_.now());
    store_settings();
    watch_input();
    apply(false);
}

void JobGate::observe_heat(bool too_hot) {
    observe(Condition::Hot, too_hot);
}

void JobGate::set_processor_limit(int percent) {
    if (!offered(PROCESSOR_LIMIT_CHOICES, percent)) return;
    JobSettings settings = policy_.settings();
    settings.processor_limit = percent;
    policy_.set_settings(settings, clock_.now());
    store_settings();
    apply(false);
}

void JobGate::set_idle_minutes(int minutes) {
    if (!offered(IDLE_MINUTE_CHOICES, minutes)) return;
    JobSettings settings = policy_.settings();
    settings.idle_minutes = minutes;
    policy_.set_settings(settings, clock_.now());
    store_settings();
    watch_input();
    apply(false);
}

void JobGate::set_hours(RunHours hours) {
    JobSettings settings = policy_.settings();
    if (hours == RunHours::Custom && settings.custom_hours.windows.empty()) return;
    settings.hours = hours;
    policy_.set_settings(settings, clock_.now());
    store_settings();
    apply(false);
}

}  // namespace corvane
