// The chosen hours on the local clock: the windows' text, the built-in choices, daylight-saving
// days, and the policy over an injected clock (a boundary seen late after a wake, a resume by
// hand, bad settings). The time zone is Europe/Berlin for every test here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/week_hours.h"
#include "jobs/chosen_hours.h"
#include "jobs/job_gate.h"
#include "jobs/job_policy.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "tray/status_line.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// Runs each test in a time zone of its own, and puts the old one back.
class InZone : public ::testing::Test {
protected:
    explicit InZone(const char* zone) : zone_(zone) {}
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone_, 1);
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
    const char* zone_;
    std::optional<std::string> saved_;
};

class Berlin : public InZone {
protected:
    Berlin() : InZone("Europe/Berlin") {}
};

class London : public InZone {
protected:
    London() : InZone("Europe/London") {}
};

// "2026-12-16 21:59" on the local clock.
Time local(const char* text) {
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// "2026-03-29 05:00" in UTC, independent of the zone.
Time utc(const char* text) {
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

std::string local_text(std::optional<Time> time) {
    if (!time) return "never";
    std::time_t seconds = std::chrono::system_clock::to_time_t(*time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M %Z", &parts);
    return text;
}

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
    const Case cases[] = {
        {"22:00-07:00", WeekHours{{{0x7f, 1320, 420}}}},
        {" Mon-Fri 09:00-17:00 ", WeekHours{{{0x1f, 540, 1020}}}},
        {"sat,SUN 00:00-24:00; Wed 8:30-9:15", WeekHours{{{0x60, 0, 1440}, {0x04, 510, 555}}}},
        {"Fri-Mon 20:00-02:00", WeekHours{{{0x71, 1200, 120}}}},  // a day range may wrap the week
        {"21:00-00:00", WeekHours{{{0x7f, 1260, 1440}}}},         // 00:00 as an end is midnight
        {"00:00-00:00", std::nullopt},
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
        EXPECT_EQ(local_text(next_change(hours, local(c.at))), c.next) << c.at;
    }
}

TEST_F(Berlin, DaylightSavingDaysMoveTheChangeNotTheClockTime) {
    auto night = hours_of(RunHours::AtNight);
    // The spring night is an hour shorter and the autumn one an hour longer; 7:00 stays 7:00.
    EXPECT_EQ(next_change(night, local("2026-03-28 23:00")), utc("2026-03-29 05:00"));
    EXPECT_EQ(next_change(night, local("2026-10-24 23:00")), utc("2026-10-25 06:00"));
    EXPECT_TRUE(within(night, utc("2026-03-29 04:59")));
    EXPECT_FALSE(within(night, utc("2026-03-29 05:00")));

    // A window that starts in the skipped hour begins when the clock jumps to 3:00.
    auto early = *parse_week_hours("02:30-04:00");
    EXPECT_EQ(next_change(early, local("2026-03-29 01:00")), utc("2026-03-29 01:00"));
    // One that ends in the repeated hour ends the first time the clock reads its end.
    auto late = *parse_week_hours("01:00-02:30");
    EXPECT_EQ(next_change(late, local("2026-10-25 01:30")), utc("2026-10-25 00:30"));
}

TEST_F(London, AChangeTheClockCausesWhenItJumpsIsFound) {
    // On 2024-03-31 the clock goes from 01:00 to 02:00: a window from 01:55 starts at the jump,
    // not a week later.
    auto hours = *parse_week_hours("Sun 01:55-02:08");
    EXPECT_EQ(next_change(hours, utc("2024-03-31 00:30")), utc("2024-03-31 01:00"));
    EXPECT_EQ(next_change(hours, utc("2024-03-31 01:00")), utc("2024-03-31 01:08"));
    // A window inside the skipped hour never holds that night: the next Sunday's.
    auto skipped = *parse_week_hours("Sun 01:10-01:40");
    EXPECT_EQ(next_change(skipped, utc("2024-03-31 00:30")), utc("2024-04-07 00:10"));
    // In autumn 01:00 to 02:00 comes twice: a window that starts at 01:30 starts the first time.
    auto repeated = *parse_week_hours("Sun 01:30-01:45");
    EXPECT_EQ(next_change(repeated, utc("2024-10-26 23:00")), utc("2024-10-27 00:30"));
}

TEST(WeekHours, MergingKeepsTheHoursInFewerWindows) {
    struct Case {
        const char* text;
        std::vector<HoursWindow> merged;
    };
    const Case cases[] = {
        {"Mon-Fri 09:00-12:00; Mon-Fri 11:00-17:00", {{0x1f, 540, 1020}}},          // overlapping
        {"09:00-10:00; 10:00-11:00", {{0x7f, 540, 660}}},                           // touching
        {"22:00-06:00", {{0x7f, 0, 360}, {0x7f, 1320, 1440}}},                      // cut at midnight
        {"Sun 22:00-02:00", {{0x01, 0, 120}, {0x40, 1320, 1440}}},                  // past the week's end
        {"Mon 08:00-09:00; Mon 08:30-08:45; Tue 08:00-09:00", {{0x03, 480, 540}}},  // one inside another
        {"00:00-24:00", {{0x7f, 0, 1440}}},
    };
    for (const auto& c : cases) EXPECT_EQ(merged(*parse_week_hours(c.text)).windows, c.merged) << c.text;
}

TEST_F(Berlin, MergedHoursHoldAtTheSameMinutes) {
    const char* texts[] = {"Mon-Fri 18:00-23:30; Sat,Sun 08:00-24:00; Fri-Mon 20:00-02:00",
                           "Sun 23:00-01:00; Mon 00:30-00:40; 12:00-12:01; Wed 12:01-13:00"};
    for (const char* text : texts) {
        auto hours = *parse_week_hours(text);
        auto joined = merged(hours);
        for (auto at = local("2026-12-14 00:00"); at < local("2026-12-21 00:00"); at += 1min)
            ASSERT_EQ(within(joined, at), within(hours, at)) << text << " at " << local_text(at);
    }
}

// "Mon 00:00-00:01; Mon 00:02-00:03; ...": `count` one-minute windows with a minute between.
std::string minute_windows(int count) {
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        int minute = (i * 2) % (24 * 60);
        int day = (i * 2) / (24 * 60) % 7;
        char window[40];
        std::snprintf(window, sizeof window, "%s%s %02d:%02d-%02d:%02d", i ? "; " : "", days[day], minute / 60,
                      minute % 60, (minute + 1) / 60, (minute + 1) % 60);
        text += window;
    }
    return text;
}

TEST_F(Berlin, TooManyHoursMeanAnyTimeAndAHalfHourWeekDoesNot) {
    // Every other half hour of the week: 7 × 24 windows, which hours may well need.
    std::string half_hours;
    for (int hour = 0; hour < 24; ++hour)
        half_hours += (hour ? "; " : "") + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00-" +
                      (hour < 10 ? "0" : "") + std::to_string(hour) + ":30";
    JobSettings settings;
    settings.hours = RunHours::Custom;
    settings.custom_hours = *parse_week_hours(half_hours);
    ASSERT_TRUE(chosen_hours(settings));
    EXPECT_EQ(chosen_hours(settings)->windows.size(), 24u);

    // 5,000 windows that no merge makes fewer: the policy runs jobs at any time and says why.
    settings.custom_hours = *parse_week_hours(minute_windows(5000));
    EXPECT_EQ(chosen_hours(settings), std::nullopt);
    JobPolicy policy(60s);
    policy.set_settings(settings, local("2026-12-16 12:00"));
    EXPECT_EQ(policy.update(local("2026-12-16 12:00")), PauseReason::None);
    EXPECT_TRUE(policy.too_many_hours());
    EXPECT_FALSE(policy_on(settings, Condition::Hours));

    // The same windows written twice are merged into one set, which is few enough.
    settings.custom_hours = *parse_week_hours(minute_windows(300) + "; " + minute_windows(300));
    EXPECT_EQ(chosen_hours(settings)->windows.size(), 300u);
}

TEST_F(Berlin, TheNextChangeIsAskedOnceUntilItHasPassed) {
    JobSettings settings;
    settings.hours = RunHours::AtNight;
    HoursWatch watch;
    watch.set(settings);
    auto look = watch.look(local("2026-12-16 12:00"));
    ASSERT_TRUE(look);
    EXPECT_TRUE(look->outside);
    EXPECT_EQ(look->change, local("2026-12-16 22:00"));
    for (auto at = local("2026-12-16 12:00"); at < local("2026-12-16 22:00"); at += 3s) watch.look(at);
    EXPECT_EQ(watch.asked(), 1) << "one answer for the whole afternoon";

    look = watch.look(local("2026-12-16 22:00"));
    EXPECT_FALSE(look->outside);
    EXPECT_EQ(look->change, local("2026-12-17 07:00"));
    EXPECT_EQ(watch.asked(), 2);
    // A clock set back, or another time zone, asks again.
    EXPECT_TRUE(watch.look(local("2026-12-16 21:00"))->outside);
    EXPECT_EQ(watch.asked(), 3);
    setenv("TZ", "America/New_York", 1);
    tzset();
    look = watch.look(utc("2026-12-16 20:30"));  // 21:30 in Berlin, 15:30 in New York
    EXPECT_TRUE(look->outside);
    EXPECT_EQ(look->change, utc("2026-12-17 03:00"));
    EXPECT_EQ(watch.asked(), 4);
    // Other settings with the same hours keep the answer.
    settings.pause_on_battery = false;
    watch.set(settings);
    watch.look(utc("2026-12-16 20:31"));
    EXPECT_EQ(watch.asked(), 4);
}

TEST_F(Berlin, APolicyPauseOutsideTheHoursLiftsAtTheBoundaryEvenWhenSeenLate) {
    JobSettings settings;
    settings.hours = RunHours::AtNight;
    const auto lift = 60s;
    JobPolicy policy(lift);
    auto now = local("2026-12-16 21:00");
    policy.set_settings(settings, now);
    EXPECT_EQ(policy.update(now), PauseReason::OutsideHours);
    EXPECT_EQ(policy.hours_resume(), local("2026-12-16 22:00"));
    EXPECT_EQ(tray::until_text(policy.hours_resume(), now), "22:00");

    // Seen on time: the lift delay counts from 22:00.
    EXPECT_EQ(policy.update(local("2026-12-16 22:00")), PauseReason::OutsideHours);
    EXPECT_EQ(policy.update(local("2026-12-16 22:00") + lift - 1s), PauseReason::OutsideHours);
    EXPECT_EQ(policy.update(local("2026-12-16 22:00") + lift), PauseReason::None);

    // Asleep from 6:00 to 23:30 the next day: the first look after the wake lifts it at once.
    EXPECT_EQ(policy.update(local("2026-12-17 06:00")), PauseReason::None);
    EXPECT_EQ(policy.update(local("2026-12-17 07:00")), PauseReason::OutsideHours);
    EXPECT_EQ(policy.update(local("2026-12-17 23:30")), PauseReason::None);
}

TEST_F(Berlin, AResumeByHandOutsideTheHoursHoldsUntilTheNextTimeTheyEnd) {
    JobSettings settings;
    settings.hours = RunHours::OutsideWorkingHours;
    JobPolicy policy(60s);
    policy.set_settings(settings, local("2026-12-16 10:00"));
    EXPECT_EQ(policy.update(local("2026-12-16 10:00")), PauseReason::OutsideHours);
    policy.resume_by_hand(local("2026-12-16 10:05"));
    EXPECT_EQ(policy.update(local("2026-12-16 16:59")), PauseReason::None);
    EXPECT_EQ(policy.update(local("2026-12-16 20:00")), PauseReason::None);
    EXPECT_EQ(policy.update(local("2026-12-17 09:00")), PauseReason::OutsideHours) << "the next working day";

    // "Any time" lifts at once, without the delay.
    settings.hours = RunHours::AnyTime;
    policy.set_settings(settings, local("2026-12-17 09:01"));
    EXPECT_EQ(policy.update(local("2026-12-17 09:01")), PauseReason::None);
    EXPECT_EQ(policy.hours_resume(), std::nullopt);
}

TEST_F(Berlin, TheStatusLineSaysWhenJobsStartAgain) {
    auto wednesday = local("2026-12-16 12:00");
    EXPECT_EQ(tray::until_text(local("2026-12-16 17:00"), wednesday), "17:00");
    EXPECT_EQ(tray::until_text(local("2026-12-19 00:00"), wednesday), "Sat 00:00");
    EXPECT_EQ(tray::until_text(std::nullopt, wednesday), "");
    EXPECT_EQ(tray::pause_note(PauseReason::OutsideHours, std::nullopt, "22:00"),
              " \u00b7 Paused: outside the chosen hours until 22:00");
    EXPECT_EQ(tray::pause_note(PauseReason::OutsideHours, std::nullopt, ""),
              " \u00b7 Paused: outside the chosen hours");
}

// The gate with the desktop's sources for the connection, games and the wake.
class GateHours : public Berlin {
protected:
    GateHours() { home_.corvane(); }

    std::unique_ptr<JobGate> start_gate() {
        auto gate = std::make_unique<JobGate>(home_.corvane() / "worker.pause", &desktop, &desktop, clock,
                                              JobGate::Timing{60s, 1s});
        gate->start();
        return gate;
    }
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
    desktop.metered(std::nullopt);
    desktop.game_running(std::nullopt);
    EXPECT_EQ(flag(), std::nullopt) << "no NetworkManager, no GameMode: nothing pauses";

    desktop.metered(true);
    EXPECT_EQ(flag(), "paused while on a metered connection\n");
    EXPECT_TRUE(gate->downloads_wait());
    desktop.metered(false);
    EXPECT_FALSE(gate->downloads_wait()) << "downloads go as soon as the connection is free";
    EXPECT_EQ(flag(), "paused while on a metered connection\n") << "jobs wait for the lift delay";
    clock.advance(60s);
    gate->refresh();
    EXPECT_EQ(flag(), std::nullopt);

    desktop.game_running(true);
    EXPECT_EQ(flag(), "paused while a game runs\n");
    desktop.game_running(std::nullopt);  // GameMode went away while a game ran
    EXPECT_EQ(flag(), "paused while a game runs\n");
    clock.advance(60s);
    gate->refresh();
    EXPECT_EQ(flag(), std::nullopt) << "a source that went away never leaves a pause behind";

    desktop.metered(true);
    gate->set_policy(Condition::Metered, false);
    EXPECT_EQ(flag(), std::nullopt) << "turned off: lifted at once";
    EXPECT_FALSE(gate->downloads_wait()) << "the user's choice lets downloads go too";
    EXPECT_EQ(gate->metered(), true);
    EXPECT_FALSE(desktop.stored.pause_on_metered);
    gate->set_policy(Condition::Game, false);
    desktop.game_running(true);
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_FALSE(desktop.stored.pause_while_gaming);
}

TEST_F(GateHours, AWakePastTheBoundaryLiftsThePauseAtOnceAndHoursAreStored) {
    auto gate = start_gate();
    gate->set_hours(RunHours::AtNight);
    EXPECT_EQ(flag(), "paused while outside the chosen hours\n");
    EXPECT_EQ(desktop.stored.hours, RunHours::AtNight);
    EXPECT_EQ(gate->hours_resume(), local("2026-12-16 22:00"));

    gate->set_hours(RunHours::Custom);  // no custom windows stored: nothing to choose
    EXPECT_EQ(gate->settings().hours, RunHours::AtNight);

    clock.advance(10h);  // 23:00: the laptop wakes
    desktop.resumed();
    EXPECT_EQ(flag(), std::nullopt);
    EXPECT_EQ(gate->reason(), PauseReason::None);
}

}  // namespace
}  // namespace corvane
