// How much of the processor the engine may take: cooling's steps with an injected clock, and the
// gate that reads the heat, hands a pause for heat to the job gate and sets the limit in force.
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/cooling.h"
#include "jobs/job_gate.h"
#include "jobs/processor_gate.h"
#include "support/fake_desktop.h"
#include "support/fake_engine_load.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDesktop;
using testing::FakeEngineLoad;
using testing::TempHome;

// Drives a Cooling over a clock that moves on between runs, so that successive calls to `run` form
// one unbroken timeline.
struct Steps {
    Cooling cooling;
    Cooling::Time now{std::chrono::seconds(1797422400)};
    // Observes `heat` every 3 s (the status poll) for `length`, and answers the limits seen.
    std::vector<int> run(std::optional<Heat> heat, std::chrono::seconds length) {
        std::vector<int> seen;
        // The end is exclusive: 120 s means 40 observations, at 0, 3 and so on up to 117 s. A wait
        // of 30 s therefore needs a run of 33 s to be seen ending.
        for (auto passed = 0s; passed < length; passed += 3s) {
            cooling.observe(heat, now);
            // Only changes are kept, and the first entry is the limit after the first observation,
            // not the one before the run.
            if (seen.empty() || seen.back() != limit()) seen.push_back(limit());
            now += 3s;
        }
        return seen;
    }
    int limit() const { return cooling.paused() ? 0 : cooling.limit(); }  // 0: paused
};

// The first hot reading steps down at once, so the limits change at 0, 30, 60 and 90 s.
TEST(Cooling, HotStepsDownEveryThirtySecondsThenPausesAndCoolStepsBackUpEveryMinute) {
    Steps steps;
    steps.cooling.configure(true, 100, true);
    EXPECT_EQ(steps.run(Heat::Hot, 120s), (std::vector<int>{75, 50, 25, 0}));
    EXPECT_EQ(steps.run(Heat::Warm, 300s), (std::vector<int>{0})) << "warm neither steps down nor up";
    // The last of these readings comes 57 s after the first cool one. The next run starts at 60 s,
    // which is why its list begins with 25 and not with 0.
    EXPECT_EQ(steps.run(Heat::Cool, 59s), (std::vector<int>{0}));
    EXPECT_EQ(steps.run(Heat::Cool, 200s), (std::vector<int>{25, 50, 75, 100}));
    EXPECT_FALSE(steps.cooling.limiting());
}

// The two cool stretches add up to far more than a minute, but the warm reading between them makes
// the count start over. In the second stretch the step up comes at its 60 s reading, the second
// one of the last run.
TEST(Cooling, WarmInBetweenRestartsTheMinuteOfCool) {
    Steps steps;
    steps.cooling.configure(true, 100, true);
    steps.run(Heat::Hot, 3s);
    ASSERT_EQ(steps.limit(), 75);
    steps.run(Heat::Cool, 57s);
    steps.run(Heat::Warm, 3s);
    EXPECT_EQ(steps.run(Heat::Cool, 57s), (std::vector<int>{75}));
    EXPECT_EQ(steps.run(Heat::Cool, 6s), (std::vector<int>{75, 100}));
}

TEST(Cooling, TheUsersLimitIsTheCeiling) {
    Steps steps;
    steps.cooling.configure(true, 50, true);
    EXPECT_EQ(steps.run(std::nullopt, 30s), (std::vector<int>{50}));
    EXPECT_EQ(steps.run(Heat::Hot, 63s), (std::vector<int>{25, 0})) << "steps from the user's 50 %";
    // The user lowers the limit while cooling holds 25 %; and raises it: cooling never raises.
    steps.cooling.configure(true, 75, true);
    // Cooling is paused when the ceiling moves from 50 to 75, and the new ceiling alone lifts
    // nothing. The steps up come at 60, 120 and 180 s of cool and end at the user's 75.
    EXPECT_EQ(steps.run(Heat::Cool, 200s), (std::vector<int>{0, 25, 50, 75}));
    EXPECT_FALSE(steps.cooling.limiting());

    Steps lowest;
    lowest.cooling.configure(true, 25, true);
    // There is no lower limit to step to, so the first hot reading changes nothing and the one at
    // 30 s pauses.
    EXPECT_EQ(lowest.run(Heat::Hot, 33s), (std::vector<int>{25, 0})) << "hot for a step's time at 25 %";
}

// The last argument of `configure` says whether a limit can be applied. Without one there are no
// steps in between: one hot reading pauses, and a minute of cool goes straight back to 100.
TEST(Cooling, WithoutALimitHotPausesAtOnce) {
    Steps steps;
    steps.cooling.configure(true, 100, false);
    EXPECT_EQ(steps.run(Heat::Hot, 3s), (std::vector<int>{0}));
    EXPECT_EQ(steps.run(Heat::Cool, 63s), (std::vector<int>{0, 100}));
}

TEST(Cooling, WhatCannotBeToldLiftsAndTurningOffLiftsAtOnce) {
    Steps steps;
    steps.cooling.configure(true, 100, true);
    steps.run(Heat::Hot, 120s);
    ASSERT_TRUE(steps.cooling.paused());
    // The sensor goes bad: the pause still lifts, step by step, as if cool.
    EXPECT_EQ(steps.run(std::nullopt, 300s), (std::vector<int>{0, 25, 50, 75, 100}));

    steps.run(Heat::Hot, 120s);
    steps.cooling.configure(false, 100, true);
    // Checked before another observation, so `configure` itself must have dropped the pause.
    EXPECT_EQ(steps.limit(), 100);
    EXPECT_EQ(steps.run(Heat::Hot, 60s), (std::vector<int>{100})) << "off: heat changes nothing";
}

TEST(Cooling, AClockSetBackNeverHoldsLonger) {
    Steps steps;
    steps.cooling.configure(true, 100, true);
    steps.run(Heat::Hot, 3s);
    // The last step now lies almost an hour ahead of the clock. The next one must still come
    // within 30 s of the new time, not once the clock has caught up.
    steps.now -= 1h;
    EXPECT_EQ(steps.run(Heat::Hot, 33s), (std::vector<int>{75, 50}));
}

TEST(Cooling, HeatOfAReading) {
    struct Case {
        HeatReading reading;
        std::optional<Heat> heat;
    };
    // The middle number is the temperature that counts as hot, itself included; with 90, a reading
    // of 85 is warm and 80 is cool. A `degraded` of false decides only when there is no
    // temperature, and with neither value the heat is unknown.
    const Case cases[] = {
        {{std::nullopt, 90, std::nullopt}, std::nullopt},
        {{95.0, 90, std::nullopt}, Heat::Hot},
        {{90.0, 90, std::nullopt}, Heat::Hot},
        {{85.0, 90, std::nullopt}, Heat::Warm},
        {{80.0, 90, std::nullopt}, Heat::Cool},
        {{60.0, 90, true}, Heat::Hot},  // a laptop on a lap is hot whatever the sensor says
        {{85.0, 90, false}, Heat::Warm},
        {{std::nullopt, 90, true}, Heat::Hot},
        {{std::nullopt, 90, false}, Heat::Cool},
    };
    for (const auto& c : cases)
        EXPECT_EQ(heat_of(c.reading), c.heat)
            << c.reading.celsius.value_or(-1) << " degraded " << c.reading.degraded.value_or(false);
}

// The gate between the job gate over a real flag file, a fake engine load and a fake clock.
class ProcessorGateTest : public ::testing::Test {
protected:
    ProcessorGateTest() {
        home_.corvane();
        jobs.start();
    }
    // One poll is 3 s, so 10 polls make a step down and 20 a step up. The job gate is refreshed
    // first; a pause for heat that the processor gate then finds shows in `jobs` within the same
    // poll.
    void poll(int times = 1) {
        for (int i = 0; i < times; ++i) {
            clock.advance(3s);
            jobs.refresh();
            gate.refresh();
        }
    }
    std::optional<std::string> flag_content() {
        std::ifstream file(home_.corvane() / "worker.pause", std::ios::binary);
        if (!file) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // The order of these members matters: the two gates are built from the ones above them and are
    // destroyed before them.
    TempHome home_;
    FakeDesktop desktop;
    FakeClock clock;
    FakeEngineLoad load;
    JobGate jobs{home_.corvane() / "worker.pause", &desktop, &desktop, clock, {60s, 1s}};
    // 30 s for each step down and 60 s for each step up, as in the tests of Cooling alone.
    ProcessorGate gate{&load, jobs, clock, {30s, 60s}};
};

TEST_F(ProcessorGateTest, HeatStepsTheLimitInForceAndPausesNewJobsWithItsReason) {
    gate.start();
    jobs.set_processor_limit(75);
    load.heat = {95.0, 90.0, std::nullopt};
    poll();
    // Each entry pairs the user's own limit with the one in force.
    EXPECT_EQ(load.limits.back(), std::make_pair(75, 50)) << "the next login keeps the user's own limit";
    EXPECT_TRUE(gate.cooling_down());
    poll(10);
    EXPECT_EQ(load.limits.back(), std::make_pair(75, 25));
    poll(10);
    EXPECT_EQ(jobs.reason(), PauseReason::Hot);
    EXPECT_EQ(flag_content(), "paused while the computer runs hot\n");

    load.heat = {70.0, 90.0, std::nullopt};
    poll(20);  // a minute of cool lifts cooling's pause; the job gate's lift delay follows
    EXPECT_EQ(jobs.reason(), PauseReason::Hot);
    // The 20 polls before this span only 57 s of cool. The first of these 21 completes the minute,
    // and the other 20 are the job gate's 60 s lift delay.
    poll(21);
    EXPECT_EQ(jobs.reason(), PauseReason::None);
    EXPECT_EQ(flag_content(), std::nullopt);
    // Cooling comes back from the pause at 25 % and climbs no further than the user's 75, well
    // within these 180 s.
    poll(60);
    EXPECT_EQ(load.limits.back(), std::make_pair(75, 75));
    EXPECT_FALSE(gate.cooling_down());
}

TEST_F(ProcessorGateTest, SensorsAreReadOnlyWhileJobsMayRunAndTheUsersPauseWins) {
    gate.start();
    load.heat = {95.0, 90.0, std::nullopt};
    jobs.toggle_pause();
    // Counted after the pause begins, so that reads made earlier do not matter.
    int before = load.reads;
    poll(30);
    EXPECT_EQ(load.reads, before) << "read while the user's pause holds";
    EXPECT_EQ(load.limits.back(), std::make_pair(100, 100));
    jobs.toggle_pause();
    // The steps fall on polls 1, 11 and 21 and the pause on poll 31; one poll fewer would still be
    // at 25 %.
    poll(31);  // 75, 50 and 25 %, each for 30 s, then the pause
    EXPECT_EQ(jobs.reason(), PauseReason::Hot);
    jobs.toggle_pause();  // the user's resume wins over the pause for heat
    EXPECT_EQ(jobs.reason(), PauseReason::None);

    jobs.set_policy(Condition::Hot, false);
    before = load.reads;
    poll(5);
    EXPECT_EQ(load.reads, before) << "read with cooling off";
    EXPECT_EQ(load.limits.back(), std::make_pair(100, 100));
}

TEST_F(ProcessorGateTest, WhereNoLimitCanApplyNoneIsAskedForAndHotPauses) {
    gate.start();
    jobs.set_processor_limit(50);
    load.tell("Not available: the engine runs without a service manager (systemd --user)");
    ASSERT_TRUE(gate.cannot_limit());
    // The user chose 50, but where no limit can hold, 100 is asked for.
    EXPECT_EQ(load.limits.back().second, 100);
    load.heat = {std::nullopt, 90.0, true};
    // A single poll is enough, since there are no limits to step through first.
    poll();
    EXPECT_EQ(jobs.reason(), PauseReason::Hot);
    EXPECT_FALSE(gate.cooling_down()) << "no limit is claimed that cannot hold";
    EXPECT_EQ(load.limits.back().second, 100);
}

TEST_F(ProcessorGateTest, QuitGivesBackCoolingsLimitOnly) {
    gate.start();
    gate.quit();
    // Cooling had changed nothing, so there was nothing to give back.
    EXPECT_EQ(load.released, std::nullopt);
    load.heat = {95.0, 90.0, std::nullopt};
    poll();
    gate.quit();
    // The hot poll had put 75 in force; what is given back is the user's own limit, 100 here.
    EXPECT_EQ(load.released, 100);
}

}  // namespace
}  // namespace corvane
