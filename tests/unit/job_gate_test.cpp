// When new jobs are paused: the policies with their lift delay, the user's own choice, the snooze,
// and the pause flag that carries the answer to the engine.
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/job_gate.h"
#include "jobs/job_policy.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDesktop;
using testing::TempHome;

// The lift delay for the policies and for the gate; the steps below are chosen just under it, or
// equal to it.
constexpr auto LIFT = 60s;

struct PolicyClock {
    WallTime now{std::chrono::seconds(1797422400)};
    // Moves the clock and returns the new time, so steps add up: at(1s) followed by at(59s) is 60
    // s after the start.
    WallTime at(std::chrono::milliseconds later) { return now += later; }
};

TEST(JobPolicy, APolicyPauseLiftsOnlyOnceItsReasonHasBeenGoneForTheDelay) {
    for (auto condition : {Condition::OnBattery, Condition::PowerSaver}) {
        JobPolicy policy(LIFT);
        PolicyClock clock;
        policy.set_settings({}, clock.now);  // both on by default
        auto reason = condition == Condition::OnBattery ? PauseReason::OnBattery : PauseReason::PowerSaver;
        EXPECT_EQ(policy.update(clock.now), PauseReason::None);

        policy.observe(condition, true, clock.now);
        EXPECT_EQ(policy.update(clock.now), reason) << "pauses at once";
        policy.observe(condition, false, clock.at(1s));
        // The reason went away at 1 s and it is now 60 s, so only 59 s of the delay have passed.
        EXPECT_EQ(policy.update(clock.at(59s)), reason) << "still within the delay";
        // Back and gone again: the delay starts over, so a flickering state never resumes.
        policy.observe(condition, true, clock.at(500ms));
        policy.observe(condition, false, clock.at(500ms));
        EXPECT_EQ(policy.update(clock.at(59s)), reason);
        // Gone again at 61 s, asked at 120 s (59 s, still paused) and now at 121 s: exactly 60 s
        // is enough to lift.
        EXPECT_EQ(policy.update(clock.at(1s)), PauseReason::None);
    }
}

TEST(JobPolicy, WhatCannotBeToldOrIsTurnedOffNeverHoldsJobsBack) {
    JobPolicy policy(LIFT);
    PolicyClock clock;
    policy.set_settings({}, clock.now);
    // An unknown state counts as no reason to pause, although the battery policy is on.
    policy.observe(Condition::OnBattery, std::nullopt, clock.now);
    policy.observe(Condition::InUse, true, clock.now);  // the in-use policy is off by default
    EXPECT_EQ(policy.update(clock.now), PauseReason::None);

    policy.observe(Condition::OnBattery, true, clock.at(1s));
    EXPECT_EQ(policy.update(clock.now), PauseReason::OnBattery);
    JobSettings off;
    off.pause_on_battery = false;
    // The battery is still in use here; turning its policy off is what removes the reason, with no
    // 60 s to wait.
    policy.set_settings(off, clock.at(1s));
    EXPECT_EQ(policy.update(clock.now), PauseReason::None) << "the user's choice lifts it without a delay";
}

TEST(JobPolicy, TheInUsePolicyLiftsAsSoonAsItsSourceSaysIdle) {
    JobPolicy policy(LIFT);
    PolicyClock clock;
    JobSettings settings;
    settings.pause_while_in_use = true;
    policy.set_settings(settings, clock.now);
    policy.observe(Condition::InUse, true, clock.now);
    EXPECT_EQ(policy.update(clock.now), PauseReason::InUse);
    // The source says idle only after the chosen minutes without input: that is its delay.
    policy.observe(Condition::InUse, false, clock.at(1s));
    EXPECT_EQ(policy.update(clock.now), PauseReason::None);
}

TEST(JobPolicy, APauseByHandIsNeverLiftedByAPolicy) {
    JobPolicy policy(LIFT);
    PolicyClock clock;
    policy.set_settings({}, clock.now);
    policy.set_paused_by_hand(true);
    policy.observe(Condition::OnBattery, true, clock.at(1s));
    policy.observe(Condition::OnBattery, false, clock.at(1s));
    // Two hours is far past the delay, so the battery reason is long gone and only the pause by
    // hand is left.
    EXPECT_EQ(policy.update(clock.at(2h)), PauseReason::Manual);
}

TEST(JobPolicy, AResumeByHandRunsJobsUntilTheReasonEndsAndComesBack) {
    JobPolicy policy(LIFT);
    PolicyClock clock;
    policy.set_settings({}, clock.now);
    policy.observe(Condition::OnBattery, true, clock.now);
    policy.resume_by_hand(clock.at(1s));
    EXPECT_EQ(policy.update(clock.at(10min)), PauseReason::None) << "the click is not undone";

    // Mains for a moment only: still the same stretch on battery, jobs keep running.
    policy.observe(Condition::OnBattery, false, clock.at(1s));
    // Off battery for 5 s, less than the 60 s delay, so the reason never ended and the resume by
    // hand still covers it.
    policy.observe(Condition::OnBattery, true, clock.at(5s));
    EXPECT_EQ(policy.update(clock.now), PauseReason::None);

    // Mains for longer than the delay, then battery again: a new reason, paused again.
    policy.observe(Condition::OnBattery, false, clock.at(1s));
    // A full 60 s off battery ends the reason, and the resume by hand ends with it. The next time
    // on battery therefore pauses again.
    EXPECT_EQ(policy.update(clock.at(LIFT)), PauseReason::None);
    policy.observe(Condition::OnBattery, true, clock.at(1s));
    EXPECT_EQ(policy.update(clock.now), PauseReason::OnBattery);
}

// Reasons are added from the weakest to the strongest, and each new one takes over the answer: in
// use, power saver, battery, snooze, by hand. The weaker ones stay underneath and show again once
// the stronger are gone.
TEST(JobPolicy, ReasonsShowInOrderAndASnoozeEndsOnTime) {
    JobPolicy policy(LIFT);
    PolicyClock clock;
    JobSettings settings;
    settings.pause_while_in_use = true;
    policy.set_settings(settings, clock.now);
    policy.observe(Condition::InUse, true, clock.now);
    EXPECT_EQ(policy.update(clock.now), PauseReason::InUse);
    policy.observe(Condition::PowerSaver, true, clock.now);
    EXPECT_EQ(policy.update(clock.now), PauseReason::PowerSaver);
    policy.observe(Condition::OnBattery, true, clock.now);
    EXPECT_EQ(policy.update(clock.now), PauseReason::OnBattery);
    policy.snooze_until(clock.now + 1h);
    EXPECT_EQ(policy.update(clock.now), PauseReason::Snooze);
    EXPECT_EQ(policy.snooze_left(clock.now), std::chrono::seconds(3600));
    policy.set_paused_by_hand(true);
    EXPECT_EQ(policy.update(clock.now), PauseReason::Manual);

    policy.set_paused_by_hand(false);
    // The clock now stands exactly at the end of the snooze, which already counts as over. Battery
    // was never observed as gone, so it is the reason that shows again.
    EXPECT_EQ(policy.update(clock.at(1h)), PauseReason::OnBattery) << "the snooze is over";
    EXPECT_EQ(policy.snooze_left(clock.now), std::nullopt);
}

// The gate over a real flag file in a temporary home.
class JobGateTest : public ::testing::Test {
protected:
    JobGateTest() { home_.corvane(); }

    // Each gate works on the fixture's desktop, clock and flag file. A second gate built after the
    // first is gone therefore finds what that one stored, which is how the tests play a restart.
    std::unique_ptr<JobGate> start_gate() {
        // The second value is the length of one idle minute, cut to a second here: ten minutes
        // chosen in the settings become a threshold of 10 s.
        JobGate::Timing timing{LIFT, 1s};
        auto gate = std::make_unique<JobGate>(flag(), &desktop, &desktop, clock, timing);
        gate->start();
        return gate;
    }
    std::filesystem::path flag() { return home_.corvane() / "worker.pause"; }
    // No file gives nothing and an empty file gives an empty string. The two must stay apart,
    // because an empty flag also counts as a pause.
    std::optional<std::string> flag_content() {
        if (!std::filesystem::exists(flag())) return std::nullopt;
        std::ifstream file(flag(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    TempHome home_;
    FakeDesktop desktop;
    FakeClock clock;  // 2026-12-16 12:00:00 UTC
};

TEST_F(JobGateTest, TheFlagSaysWhyAndQuitLeavesOnlyTheUsersOwnPause) {
    auto gate = start_gate();
    EXPECT_EQ(flag_content(), std::nullopt);
    desktop.on_battery(true);
    EXPECT_EQ(flag_content(), "paused while on battery\n");
    gate->toggle_pause();  // the user's click while a policy holds: resume
    EXPECT_EQ(flag_content(), std::nullopt);
    // The battery policy was resumed past by the first click, so this one finds jobs running and
    // pauses them by hand.
    gate->toggle_pause();
    EXPECT_EQ(flag_content(), "paused from the menu bar\n");
    desktop.on_battery(false);
    clock.advance(LIFT);
    gate->refresh();
    EXPECT_EQ(flag_content(), "paused from the menu bar\n") << "a policy never lifts the user's pause";
    gate->quit();
    EXPECT_EQ(flag_content(), "paused from the menu bar\n");

    // Takes back the pause by hand, so that the power saver policy alone is behind the next flag.
    gate->toggle_pause();
    desktop.power_saver(true);
    EXPECT_EQ(flag_content(), "paused while power saver is on\n");
    gate->quit();
    EXPECT_EQ(flag_content(), std::nullopt) << "nothing would lift a policy's pause once the app is gone";
}

TEST_F(JobGateTest, ASnoozeOutlivesARestartAndEndsOnTime) {
    auto gate = start_gate();
    gate->snooze(3h);
    EXPECT_EQ(flag_content(), "paused from the menu bar until 2026-12-16T15:00:00Z\n");
    ASSERT_TRUE(desktop.stored.snooze_until.has_value());
    gate->quit();
    // The first gate has to be gone before the next one starts on the same flag file. The snooze
    // must survive in the flag and in the stored settings.
    gate.reset();
    EXPECT_TRUE(flag_content().has_value()) << "a snooze is the user's own pause";

    clock.advance(1h);
    gate = start_gate();
    EXPECT_EQ(gate->reason(), PauseReason::Snooze);
    // The stored value is an end time, not a length: of the three hours one passed with no gate
    // running, so two are left.
    EXPECT_EQ(gate->snooze_left(), std::chrono::seconds(2 * 3600));
    clock.advance(2h);
    gate->refresh();
    EXPECT_EQ(gate->reason(), PauseReason::None);
    EXPECT_EQ(flag_content(), std::nullopt);
}

TEST_F(JobGateTest, AStoredSnoozeNeverRunsLongerThanTheLongestOffered) {
    // Stored before the gate starts, since the start is when it is read. A year ahead is cut to
    // eight hours, 28800 s.
    desktop.stored.snooze_until = clock.now() + std::chrono::hours(24 * 365);
    auto gate = start_gate();
    EXPECT_EQ(gate->snooze_left(), std::chrono::seconds(8 * 3600));
}

TEST_F(JobGateTest, AtStartALeftoverPolicyFlagGoesAndAnyOtherFlagIsTheUsers) {
    // What the flag holds before the gate starts, and what must be left of it afterwards; no value
    // means that the file is gone.
    struct Case {
        const char* content;
        std::optional<std::string> after;
    };
    // The gate's own policy text goes, as does a snooze that ended at 11:00, an hour before the
    // fake clock's noon. The plain pause from the menu stays, and so does text the gate did not
    // write, byte for byte.
    const Case cases[] = {
        {"paused while on battery\n", std::nullopt},
        {"paused from the menu bar until 2026-12-16T11:00:00Z\n", std::nullopt},
        {"paused from the menu bar\n", "paused from the menu bar\n"},
        {"", ""},
        {"by hand", "by hand"},
    };
    for (const auto& c : cases) {
        home_.write(".corvane/worker.pause", c.content);
        auto gate = start_gate();
        EXPECT_EQ(flag_content(), c.after) << c.content;
        std::filesystem::remove(flag());
    }
}

TEST_F(JobGateTest, AFlagChangedFromOutsideIsTheUsersHand) {
    auto gate = start_gate();
    desktop.on_battery(true);
    std::filesystem::remove(flag());
    // The battery is still in use, yet the missing file counts like a click on resume, so
    // refresh() must not write the flag again.
    gate->refresh();
    EXPECT_EQ(gate->reason(), PauseReason::None) << "deleted: resumed";
    home_.write(".corvane/worker.pause", "x");
    gate->refresh();
    EXPECT_EQ(gate->reason(), PauseReason::Manual) << "created: paused";
}

TEST_F(JobGateTest, SettingsAreStoredOnlyWhenTheUserChangesOne) {
    auto gate = start_gate();
    desktop.on_battery(true);
    clock.advance(2h);
    gate->refresh();
    gate->toggle_pause();  // resumes past the policy: no setting changes
    EXPECT_EQ(desktop.saves, 0);
    EXPECT_EQ(desktop.input_thresholds.back(), std::nullopt) << "no input is watched while the policy is off";

    gate->set_policy(Condition::InUse, true);
    gate->set_idle_minutes(10);
    gate->set_idle_minutes(7);  // not offered
    // One save for the policy and one for the ten minutes. The seven is refused without a save,
    // and the stored value stays at ten.
    EXPECT_EQ(desktop.saves, 2);
    EXPECT_TRUE(desktop.stored.pause_while_in_use);
    EXPECT_EQ(desktop.stored.idle_minutes, 10);
    EXPECT_EQ(desktop.input_thresholds.back(), std::chrono::milliseconds(10s));

    gate->snooze(1h);
    gate->resume_now();
    EXPECT_EQ(desktop.stored.snooze_until, std::nullopt) << "a resume ends the stored snooze too";
}

}  // namespace
}  // namespace corvane
