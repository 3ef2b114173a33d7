// The chosen hours on the local clock: the windows' text, the built-in choices, daylight-saving
// days, and the policy over an injected clock (a boundary seen late after a wake, a resume by
// hand, bad settings). The time zone is Europe/Berlin for every test here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "app/job_gate.h"
#include "app/job_policy.h"
#include "app/run_hours.h"
#include "base/week_hours.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/pauses_menu.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// Switches the whole process to Berlin time for one test and puts the old zone back afterwards, so
// tests that run later in the same process see the zone they started with.
class Berlin : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string at once, because the pointer from getenv may no longer hold after
        // the setenv below.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library read TZ again; localtime_r need not do so by itself.
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which TearDown restores with unsetenv; a TZ set to an
    // empty text is kept as such.
    std::optional<std::string> saved_;
};

// "2026-12-16 21:59" on the local clock.
Time local(const char* text) {
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    // Lets mktime work out whether summer time applies. The zero left by the initialiser would
    // mean standard time, and a summer date would come out an hour off.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// "2026-03-29 05:00" in UTC, independent of the zone.
Time utc(const char* text) {
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    // timegm reads the parts as UTC whatever TZ says, so expected instants do not depend on the
    // zone rules under test.
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// The zone's abbreviation is part of the text, so a time that is right on the clock but on the
// wrong side of a daylight-saving change still differs.
std::string local_text(std::optional<Time> time) {
    if (!time) return "never";
    std::time_t seconds = std::chrono::system_clock::to_time_t(*time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M %Z", &parts);
    return text;
}

// Dereferences the result unchecked, so pass a choice that has windows of its own; the tests use
// AtNight and OutsideWorkingHours.
WeekHours hours_of(RunHours choice) {
    JobSettings settings;
    settings.hours = choice;
    return *chosen_hours(settings);
}

TEST(WeekHours, OnlyWellFormedWindowsAreRead) {
    struct Case {
        const char* text;
        std::optional<WeekHours> expected;
    };
    // A window is a set of day bits, then start and end in minutes after midnight. Monday is the
    // lowest bit, so Mon-Fri is 0x1f and Fri-Mon is 0x10 + 0x20 + 0x40 + 0x01 = 0x71. 22:00 is 22
    // * 60 = 1320. An end below the start, as in 1320 to 420, runs past midnight; equal ones are
    // refused.
    const Case cases[] = {
        {"22:00-07:00", WeekHours{{{0x7f, 1320, 420}}}},
        {" Mon-Fri 09:00-17:00 ", WeekHours{{{0x1f, 540, 1020}}}},
        {"sat,SUN 00:00-24:00; Wed 8:30-9:15", WeekHours{{{0x60, 0, 1440}, {0x04, 510, 555}}}},
        {"Fri-Mon 20:00-02:00", WeekHours{{{0x71, 1200, 120}}}},  // a day range may wrap the week
        {"", std::nullopt},
        {"9-17", std::nullopt},
        {"09:00-09:00", std::nullopt},  // holds nothing
        {"24:00-01:00", std::nullopt},  // 24:00 is only an end
        {"22:00-25:00", std::nullopt},
        {"09:60-10:00", std::nullopt},
        {"Mon-Fri", std::nullopt},
        {"Funday 09:00-10:00", std::nullopt},
        {"Mon, 09:00-10:00", std::nullopt},
        {"09:00-10:00;", std::nullopt},
        {"09:00-10:00 extra", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_week_hours(c.text), c.expected) << '"' << c.text << '"';
}

// The end of a window is already outside it: at 06:59 the night still holds, at 07:00 it does not.
// From Saturday noon the next change is Monday 09:00, because the weekend's midnights change
// nothing.
TEST_F(Berlin, TheChoicesHoldWhenTheySayAndNameTheNextChange) {
    struct Case {
        RunHours choice;
        const char* at;
        bool within;
        const char* next;
    };
    // 2026-12-16 is a Wednesday.
    const Case cases[] = {
        {RunHours::AtNight, "2026-12-16 21:59", false, "Wed 2026-12-16 22:00 CET"},
        {RunHours::AtNight, "2026-12-16 23:30", true, "Thu 2026-12-17 07:00 CET"},
        {RunHours::AtNight, "2026-12-17 06:59", true, "Thu 2026-12-17 07:00 CET"},
        {RunHours::AtNight, "2026-12-17 07:00", false, "Thu 2026-12-17 22:00 CET"},
        {RunHours::OutsideWorkingHours, "2026-12-16 08:59", true, "Wed 2026-12-16 09:00 CET"},
        {RunHours::OutsideWorkingHours, "2026-12-16 12:00", false, "Wed 2026-12-16 17:00 CET"},
        {RunHours::OutsideWorkingHours, "2026-12-18 16:59", false, "Fri 2026-12-18 17:00 CET"},
        {RunHours::OutsideWorkingHours, "2026-12-19 12:00", true, "Mon 2026-12-21 09:00 CET"},
        {RunHours::OutsideWorkingHours, "2026-12-21 08:00", true, "Mon 2026-12-21 09:00 CET"},
    };
    for (const auto& c : cases) {
        auto hours = hours_of(c.choice);
        EXPECT_EQ(within(hours, local(c.at)), c.within) << c.at;
        // The next change is the window's end when the time lies within the hours and the next
        // start when it does not.
        EXPECT_EQ(local_text(next_change(hours, local(c.at))), c.next) << c.at;
    }
}

TEST_F(Berlin, DaylightSavingDaysMoveTheChangeNotTheClockTime) {
    auto night = hours_of(RunHours::AtNight);
    // The spring night is an hour shorter and the autumn one an hour longer; 7:00 stays 7:00.
    EXPECT_EQ(next_change(night, local("2026-03-28 23:00")), utc("2026-03-29 05:00"));
    // 23:00 in October is still summer time, 21:00 UTC, and 7:00 the next morning is winter time,
    // 06:00 UTC: nine hours. In March the same stretch runs from 22:00 to 05:00 UTC, seven hours.
    EXPECT_EQ(next_change(night, local("2026-10-24 23:00")), utc("2026-10-25 06:00"));
    EXPECT_TRUE(within(night, utc("2026-03-29 04:59")));
    EXPECT_FALSE(within(night, utc("2026-03-29 05:00")));

    // A window that starts in the skipped hour begins when the clock jumps to 3:00.
    auto early = *parse_week_hours("02:30-04:00");
    // 02:30 does not exist on this day: at 01:00 UTC the clock goes from 2:00 straight to 3:00,
    // and that instant is the start.
    EXPECT_EQ(next_change(early, local("2026-03-29 01:00")), utc("2026-03-29 01:00"));
    // One that ends in the repeated hour ends the first time the clock reads its end.
    auto late = *parse_week_hours("01:00-02:30");
    // The clock reads 02:30 twice, at 00:30 UTC in summer time and at 01:30 UTC in winter time;
    // the earlier one counts.
    EXPECT_EQ(next_change(late, local("2026-10-25 01:30")), utc("2026-10-25 00:30"));
}

TEST_F(Berlin, APolicyPauseOutsideTheHoursLiftsAtTheBoundaryEvenWhenSeenLate) {
    JobSettings settings;
    settings.hours = RunHours::AtNight;
    const auto lift = 60s;
    // The delay keeps a pause in place for 60 s after its cause has ended.
    JobPolicy policy(lift);
    auto now = local("2026-12-16 21:00");
    policy.set_settings(settings, now);
    EXPECT_EQ(policy.update(now), PauseReason::OutsideHours);
    EXPECT_EQ(policy.hours_resume(), local("2026-12-16 22:00"));
    EXPECT_EQ(tray::until_text(policy.hours_resume(), now), "22:00");

    // Seen on time: the lift delay counts from 22:00.
    EXPECT_EQ(policy.update(local("2026-12-16 22:00")), PauseReason::OutsideHours);
    // At 22:00:59 the pause still holds; at 22:01:00 the full delay has passed and it lifts.
    EXPECT_EQ(policy.update(local("2026-12-16 22:00") + lift - 1s), PauseReason::OutsideHours);
    EXPECT_EQ(policy.update(local("2026-12-16 22:00") + lift), PauseReason::None);

    // Asleep from 6:00 to 23:30 the next day: the first look after the wake lifts it at once.
    EXPECT_EQ(policy.update(local("2026-12-17 06:00")), PauseReason::None);
    // The delay applies to lifting alone: a pause begins on the very minute the hours end.
    EXPECT_EQ(policy.update(local("2026-12-17 07:00")), PauseReason::OutsideHours);
    // 23:30 is 90 minutes past the 22:00 boundary, far more than the delay. Were the delay counted
    // from this first look, the answer would still be OutsideHours.
    EXPECT_EQ(policy.update(local("2026-12-17 23:30")), PauseReason::None);
}

TEST_F(Berlin, AResumeByHandOutsideTheHoursHoldsUntilTheNextTimeTheyEnd) {
    JobSettings settings;
    settings.hours = RunHours::OutsideWorkingHours;
    JobPolicy policy(60s);
    policy.set_settings(settings, local("2026-12-16 10:00"));
    EXPECT_EQ(policy.update(local("2026-12-16 10:00")), PauseReason::OutsideHours);
    // Without this call 16:59 would be paused, being within working hours. The resume covers the
    // current stretch outside the chosen hours and is spent once they have come and gone, so
    // Thursday 09:00 pauses again.
    policy.resume_by_hand(local("2026-12-16 10:05"));
    EXPECT_EQ(policy.update(local("2026-12-16 16:59")), PauseReason::None);
    EXPECT_EQ(policy.update(local("2026-12-16 20:00")), PauseReason::None);
    EXPECT_EQ(policy.update(local("2026-12-17 09:00")), PauseReason::OutsideHours) << "the next working day";

    // "Any time" lifts at once, without the delay.
    settings.hours = RunHours::AnyTime;
    policy.set_settings(settings, local("2026-12-17 09:01"));
    // Asked at the same instant as the settings change, so no delay can have run; with no hours
    // chosen there is no resume time either.
    EXPECT_EQ(policy.update(local("2026-12-17 09:01")), PauseReason::None);
    EXPECT_EQ(policy.hours_resume(), std::nullopt);
}

TEST_F(Berlin, TheStatusLineSaysWhenJobsStartAgain) {
    auto wednesday = local("2026-12-16 12:00");
    EXPECT_EQ(tray::until_text(local("2026-12-16 17:00"), wednesday), "17:00");
    // A time on another day gets its weekday in front, since "00:00" alone would be read as the
    // coming midnight.
    EXPECT_EQ(tray::until_text(local("2026-12-19 00:00"), wednesday), "Sat 00:00");
    // No known time gives an empty text, and pauses_note then drops its "until" part, as the last
    // check shows.
    EXPECT_EQ(tray::until_text(std::nullopt, wednesday), "");
    EXPECT_EQ(tray::pauses_note(PauseReason::OutsideHours, "22:00"), "Paused: outside the chosen hours until 22:00");
    EXPECT_EQ(tray::pauses_note(PauseReason::OutsideHours, ""), "Paused: outside the chosen hours");
}

// The gate with the desktop's sources for the connection, games and the wake.
class GateHours : public Berlin {
protected:
    GateHours() { home_.corvane(); }

    // The first timing is the lift delay that the tests step over with the clock. The gate holds a
    // pointer to the fixture's desktop; as a local of the test body it is destroyed before that
    // member.
    std::unique_ptr<JobGate> start_gate() {
        auto gate =
            std::make_unique<JobGate>(home_.corvane() / "worker.pause", &desktop, clock, JobGate::Timing{60s, 1s});
        gate->start();
        return gate;
    }
    // No file and an empty file are told apart: nullopt means that nothing pauses the worker. The
    // text is read as raw bytes, so the closing line feed is part of what tests compare.
    std::optional<std::string> flag() {
        auto path = home_.corvane() / "worker.pause";
        if (!std::filesystem::exists(path)) return std::nullopt;
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    testing::TempHome home_;
    testing::FakeDesktop desktop;
    testing::FakeClock clock;  // 2026-12-16 12:00:00 UTC, 13:00 in Berlin
};

TEST_F(GateHours, TheConnectionAndGamesPauseByDefaultAndCannotTellNeverDoes) {
    auto gate = start_gate();
    // nullopt stands for a source that cannot tell, which is different from a plain no but must
    // pause just as little.
    desktop.metered(std::nullopt);
    desktop.game_running(std::nullopt);
    EXPECT_EQ(flag(), std::nullopt) << "no NetworkManager, no GameMode: nothing pauses";

    // The flag is read right after the report, with no refresh() between: a pause has to be
    // written while the report is handled.
    desktop.metered(true);
    EXPECT_EQ(flag(), "paused while on a metered connection\n");
    EXPECT_TRUE(gate->downloads_wait());
    desktop.metered(false);
    EXPECT_FALSE(gate->downloads_wait()) << "downloads go as soon as the connection is free";
    EXPECT_EQ(flag(), "paused while on a metered connection\n") << "jobs wait for the lift delay";
    // Moves the injected clock by the whole lift delay; refresh() then makes the gate look at it,
    // so the test need not wait a real minute.
    clock.advance(60s);
    gate->refresh();
    EXPECT_EQ(flag(), std::nullopt);

    desktop.game_running(true);
    EXPECT_EQ(flag(), "paused while a game runs\n");
    desktop.game_running(std::nullopt);  // GameMode went away while a game ran
    // Losing the source counts as the end of the game, but the pause still waits out the lift
    // delay like any other.
    EXPECT_EQ(flag(), "paused while a game runs\n");
    clock.advance(60s);
    gate->refresh();
    EXPECT_EQ(flag(), std::nullopt) << "a source that went away never leaves a pause behind";

    desktop.metered(true);
    // The clock has not moved since the pause began, so a lift seen here cannot come from the
    // delay.
    gate->set_policy(Condition::Metered, false);
    EXPECT_EQ(flag(), std::nullopt) << "turned off: lifted at once";
    EXPECT_FALSE(gate->downloads_wait()) << "the user's choice lets downloads go too";
    // The policy decides what follows from a metered connection, not what is reported: metered()
    // still says true.
    EXPECT_EQ(gate->metered(), true);
    EXPECT_FALSE(desktop.stored.pause_on_metered);
    gate->set_policy(Condition::Game, false);
    desktop.game_running(true);
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_FALSE(desktop.stored.pause_while_gaming);
}

TEST_F(GateHours, AWakePastTheBoundaryLiftsThePauseAtOnceAndHoursAreStored) {
    auto gate = start_gate();
    // The clock stands at 13:00 in Berlin, outside 22:00 to 07:00, so the choice pauses as soon as
    // it is made.
    gate->set_hours(RunHours::AtNight);
    EXPECT_EQ(flag(), "paused while outside the chosen hours\n");
    EXPECT_EQ(desktop.stored.hours, RunHours::AtNight);
    EXPECT_EQ(gate->hours_resume(), local("2026-12-16 22:00"));

    gate->set_hours(RunHours::Custom);  // no custom windows stored: nothing to choose
    // A choice that cannot be met is dropped and the earlier one stays in force.
    EXPECT_EQ(gate->settings().hours, RunHours::AtNight);

    clock.advance(10h);  // 23:00: the laptop wakes
    // The wake report alone must make the gate look again, so no refresh() here. An hour has
    // passed since 22:00, so the 60 s delay is long over.
    desktop.resumed();
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_EQ(gate->reason(), PauseReason::None);
}

}  // namespace
}  // namespace corvane
