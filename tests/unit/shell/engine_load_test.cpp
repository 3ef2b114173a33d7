// The Linux engine load's plain parts: the processor's temperature from a sysfs tree laid out by
// the test, the quota in the service manager's terms, whether a manager's control group can hold
// a quota, and the power profile daemon's reasons.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "jobs/engine_service.h"
#include "shell/gtk/tray_program/gtk_engine_load.h"
#include "shell/gtk/tray_program/performance_degraded.h"
#include "shell/gtk/tray_program/service_limit.h"
#include "shell/gtk/tray_program/thermal_sensors.h"
#include "support/temp_home.h"

namespace corvane::gtk {
namespace {

using testing::TempDir;

// Makes the folders first, since opening a file does not, and replaces earlier content, which lets
// a test change a sensor's value between two reads.
void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One hwmon device: its driver's name and files "tempN_suffix" with their content.
void hwmon(const std::filesystem::path& sys, const std::string& device, const std::string& name,
           std::initializer_list<std::pair<const char*, const char*>> files) {
    auto folder = sys / "class" / "hwmon" / device;
    write(folder / "name", name + "\n");
    // Content is written exactly as given, with no newline added, so a test can lay out an empty
    // or malformed file. An empty list makes a device that has a name and no sensor.
    for (const auto& [file, content] : files) write(folder / file, content);
}

// Trip points are numbered in the order given, as sysfs does: two passive trips of 95000 and 70000
// become trip_point_0_type and trip_point_0_temp, then trip_point_1_type and trip_point_1_temp.
// Temperatures are in thousandths of a degree.
void zone(const std::filesystem::path& sys, const std::string& device, const std::string& type, const char* temp,
          std::initializer_list<std::pair<const char*, const char*>> trips) {
    auto folder = sys / "class" / "thermal" / device;
    write(folder / "type", type + "\n");
    write(folder / "temp", temp);
    int n = 0;
    for (const auto& [kind, degrees] : trips) {
        write(folder / ("trip_point_" + std::to_string(n) + "_type"), std::string(kind) + "\n");
        write(folder / ("trip_point_" + std::to_string(n) + "_temp"), degrees);
        ++n;
    }
}

// Builds new sensors for each call, so a reading depends on the tree as it is now and on no
// earlier call. The pair of temperature and mark lets a test compare both at once.
std::optional<std::pair<double, double>> reading(const std::filesystem::path& sys) {
    auto temperature = ThermalSensors(sys).read();
    if (!temperature) return std::nullopt;
    return std::make_pair(temperature->celsius, temperature->mark);
}

// A FIFO at `path`. Code that opens it for reading the blocking way would wait for a writer for
// ever: after five seconds this plays that writer, so such a test fails rather than hangs.
class Fifo {
public:
    explicit Fifo(const std::filesystem::path& path) : path_(path) {
        std::filesystem::create_directories(path.parent_path());
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Started last, when the FIFO exists and the members it uses are set up. It wakes every 20
        // ms to look at done_, so the destructor waits only briefly for it. Past the five seconds
        // it tries on each round, so readers that block one after another are all let go.
        rescue_ = std::thread([this] {
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!done_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < give_up) continue;
                // Without O_NONBLOCK this thread would itself wait for a reader, and the join
                // would hang. Opening and closing at once is enough: the blocked reader's open
                // returns and it then meets the end of the file.
                int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
                if (writer >= 0) close(writer);
            }
        });
    }
    // The flag has to be set before the join, or the loop would never end. It is atomic because
    // the two threads share it. The join cannot be left out, as destroying a running std::thread
    // ends the program.
    ~Fifo() {
        done_ = true;
        rescue_.join();
    }

private:
    std::filesystem::path path_;
    std::atomic<bool> done_{false};
    std::thread rescue_;
};

// Uses the steady clock, so a change of the system's time cannot distort the result. The work's
// own result has to leave through a capture.
template <typename F>
std::chrono::milliseconds time_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(ThermalSensors, EachSensorAgainstItsMark) {
    TempDir dir;
    auto sys = dir.path();
    // No marks: 90 °C. A battery's sensor is no processor's.
    hwmon(sys, "hwmon0", "BAT0", {{"temp1_input", "99000\n"}});
    // The battery's 99 °C is above every mark here and would win if it counted. The zone has just
    // a critical trip point, which does not serve as a mark, so 61000 is read as 61 °C against the
    // fallback of 90.
    zone(sys, "thermal_zone0", "x86_pkg_temp", "61000\n", {{"critical", "100000\n"}});
    EXPECT_EQ(reading(sys), std::make_pair(61.0, 90.0));
    // The lowest passive trip point is the mark.
    zone(sys, "thermal_zone1", "acpitz", "50000\n", {{"passive", "95000\n"}, {"passive", "70000\n"}});
    // The distance to the mark decides, not the heat: 70 less 50 is 20 degrees, 90 less 61 is 29.
    EXPECT_EQ(reading(sys), std::make_pair(50.0, 70.0)) << "50 of 70 is closer to its mark than 61 of 90";
    write(sys / "class" / "thermal" / "thermal_zone1" / "temp", "69000\n");
    EXPECT_EQ(reading(sys), std::make_pair(69.0, 70.0));
    // hwmon comes first: temp*_max, else temp*_crit less 10 °C; the one closest to its mark counts.
    hwmon(
        sys, "hwmon1", "coretemp",
        {{"temp1_input", "70000\n"}, {"temp1_max", "80000\n"}, {"temp2_input", "60000\n"}, {"temp2_crit", "100000\n"}});
    // The first sensor is 10 degrees below its mark, the second 30 below 100 less 10. The zone at
    // 69 of 70 is nearer than either and still loses, because zones do not compete once hwmon has
    // a processor sensor.
    EXPECT_EQ(reading(sys), std::make_pair(70.0, 80.0));
    // Now 1 degree below its mark of 90, so the second sensor overtakes the first, which is still
    // 10 below.
    write(sys / "class" / "hwmon" / "hwmon1" / "temp2_input", "89000\n");
    EXPECT_EQ(reading(sys), std::make_pair(89.0, 90.0));
}

TEST(ThermalSensors, NonsenseIsNoReadingSaidOnce) {
    // Below zero, far too hot, exactly zero, a word, nothing at all, a number with a letter after
    // it, and one too large for 64 bits. The letter case means the whole text must be a number,
    // not just its start.
    const char* values[] = {"-5000\n", "200000\n", "0\n", "hot\n", "", "45000x\n", "99999999999999999999\n"};
    for (const char* value : values) {
        TempDir dir;
        hwmon(dir.path(), "hwmon0", "k10temp", {{"temp1_input", value}, {"temp1_max", "abc\n"}});
        ThermalSensors sensors(dir.path());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sensors.read().has_value(), false) << value;
        // Read again by the same object, so that the single line counted below covers two
        // failures.
        sensors.read();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << value << ": " << said;
        // The sensor comes right; a mark that makes no sense means 90 °C.
        write(dir.path() / "class" / "hwmon" / "hwmon0" / "temp1_input", "45000\n");
        // The same object reads again, so an earlier failure must not make it give up on the
        // sensor. The mark file still says "abc".
        EXPECT_EQ(sensors.read()->mark, 90.0);
    }
    TempDir none;
    ::testing::internal::CaptureStderr();
    // An empty tree is a different case from a bad value: there is no sensor to complain about,
    // and the message says that the temperature cannot be told.
    EXPECT_FALSE(ThermalSensors(none.path()).read());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot tell"), std::string::npos);
    TempDir unreadable;
    hwmon(unreadable.path(), "hwmon0", "coretemp", {});
    // On Linux a folder can be opened for reading and fails only when it is read, so this reaches
    // the read error and not the open error.
    std::filesystem::create_directories(unreadable.path() / "class" / "hwmon" / "hwmon0" / "temp1_input");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ThermalSensors(unreadable.path()).read()) << "a folder in place of the file";
    ::testing::internal::GetCapturedStderr();
}

TEST(ThermalSensors, AFifoInPlaceOfASensorIsNoReadingAndNeverWaitedOn) {
    TempDir dir;
    // This device gets a mark but no input, as the FIFO below takes the input's place.
    hwmon(dir.path(), "hwmon0", "coretemp", {{"temp1_max", "80000\n"}});
    hwmon(dir.path(), "hwmon1", "coretemp", {{"temp1_input", "50000\n"}});
    Fifo fifo(dir.path() / "class" / "hwmon" / "hwmon0" / "temp1_input");
    // A second FIFO where a driver's name should be, since names are read before it is known
    // whether the device matters.
    Fifo name(dir.path() / "class" / "hwmon" / "hwmon2" / "name");
    std::optional<std::pair<double, double>> read;
    // The bound must stay below the five seconds of the rescue: a blocking open would come back
    // only then, and fail here.
    EXPECT_LT(time_of([&] { read = reading(dir.path()); }), std::chrono::seconds(2));
    EXPECT_EQ(read, std::make_pair(50.0, 90.0)) << "the other sensor still counts";
}

TEST(ThermalSensors, ASensorsControlBytesNeverReachTheTerminal) {
    TempDir dir;
    // The value carries an escape sequence and a carriage return, which could clear the screen and
    // overwrite the line with a forged one. The complaint quotes it, so the checks below want both
    // bytes spelled out as \x1b and \x0d, with the printable rest unchanged.
    hwmon(dir.path(), "hwmon0", "k10temp", {{"temp1_input", "4\x1b[2J\rcorvane: forged\n"}});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ThermalSensors(dir.path()).read());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find('\r'), std::string::npos) << said;
    EXPECT_NE(said.find("4\\x1b[2J\\x0dcorvane: forged"), std::string::npos) << said;
}

TEST(GtkEngineLoad, TheSensorsAreReadOffTheMainThreadAndTheReadingPostedBack) {
    TempDir dir;
    hwmon(dir.path(), "hwmon0", "coretemp", {{"temp1_input", "61000\n"}, {"temp1_max", "80000\n"}});
    GtkEngineLoad load({EngineService{}, ""}, true, dir.path());
    std::vector<std::optional<double>> readings;
    auto record = [&](const HeatReading& reading) { readings.push_back(reading.celsius); };
    load.read_heat(record);
    // Asked again before the first answer is in. The final check expects a single reading, so this
    // request must not start a second one.
    load.read_heat(record);  // under way: answered once
    // The main loop has not run yet, so an entry here would mean that the callback was called
    // directly from read_heat.
    EXPECT_TRUE(readings.empty()) << "nothing is read on the calling thread";
    // Waits up to 500 times 10 ms, about five seconds, and stops at the first reading. The answer
    // arrives through the default main context, which runs only when it is iterated here; FALSE
    // keeps the iteration from blocking when nothing is pending.
    for (int i = 0; i < 500 && readings.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    // Gives a wrongly started second reading time to arrive. Without this pause the test could end
    // before it and pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(readings, (std::vector<std::optional<double>>{61.0}));
}

TEST(ServiceLimit, TheQuotaIsTheShareOfAllProcessors) {
    // 25 percent of two processors is half a processor: 500,000 of each second's 1,000,000
    // microseconds. systemd counts 100% as one processor, so that is 50%, and 75 percent of eight
    // is 600%.
    EXPECT_EQ(quota_per_second_us(25, 2), 500'000u);
    EXPECT_EQ(quota_setting(25, 2), "CPUQuota=50%");
    EXPECT_EQ(quota_setting(75, 8), "CPUQuota=600%");
    EXPECT_EQ(quota_setting(50, 1), "CPUQuota=50%");
    // The full share is no limit, hence no number. In systemd the empty assignment clears a quota,
    // whereas 400% would set one.
    EXPECT_EQ(quota_per_second_us(100, 4), std::nullopt);
    EXPECT_EQ(quota_setting(100, 4), "CPUQuota=");
    EXPECT_GE(processor_count(), 1);
}

TEST(ServiceLimit, AManagerCanHoldAQuotaOnlyWithAProcessorController) {
    TempDir dir;
    auto sys = dir.path();
    auto manager = sys / "fs" / "cgroup" / "user.slice" / "user-1000.slice" / "user@1000.service";
    write(manager / "cgroup.controllers", "cpuset cpu io memory pids\n");
    // The manager's process sits in init.scope below its own group, so that last part has to be
    // dropped before cgroup.controllers is looked up.
    auto v2 = "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n";
    EXPECT_TRUE(cgroup_can_limit(v2, sys));
    write(manager / "cgroup.controllers", "memory pids\n");
    EXPECT_FALSE(cgroup_can_limit(v2, sys)) << "no cpu delegated to the user's manager";
    // The controllers must be compared as whole words, since "cpuset" starts with "cpu".
    write(manager / "cgroup.controllers", "cpuset\n");
    EXPECT_FALSE(cgroup_can_limit(v2, sys)) << "cpuset is not cpu";
    // cgroup v1: the manager makes its units' groups in the cpu hierarchy, if it may write there.
    std::filesystem::create_directories(sys / "fs" / "cgroup" / "cpu,cpuacct");
    // The hierarchy is found by the controller list of the second line, which is also the folder's
    // name. Dropping init.scope leaves the top of that hierarchy.
    auto v1 = "9:name=systemd:/init.scope\n2:cpu,cpuacct:/init.scope\n0::/init.scope\n";
    // The expected answer is asked of the system, because it depends on the rights of the user
    // running the test.
    EXPECT_EQ(cgroup_can_limit(v1, sys), access((sys / "fs" / "cgroup" / "cpu,cpuacct").c_str(), W_OK) == 0);
    // The hierarchy is there but the group's folder is not, which counts as unable to hold a
    // quota.
    EXPECT_FALSE(cgroup_can_limit("2:cpu,cpuacct:/user.slice/missing/init.scope\n", sys));
    EXPECT_FALSE(cgroup_can_limit("", sys));
    EXPECT_FALSE(cgroup_can_limit("garbage\n::\n", sys));
}

// A home with the engine's unit and a user manager that never answers: the drop-in is written
// and deleted as the limit is set, without a call reaching any manager.
struct LimitHome {
    // The unit is there from the start, because a limit is written only beside an existing unit. A
    // test of the time before an install removes it first.
    LimitHome() {
        std::filesystem::create_directories(engine);
        write(units / "corvane-engine.service", "[Service]\n");
    }
    // The config folder points into the temporary home, so the user's real units are not touched.
    // Each call gives a new object, so what one has learned does not reach the next.
    ServiceLimit limit() {
        Env env;
        env.config_home = config.string();
        return ServiceLimit({engine_service(env, engine), dir.path().string()}, false);
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    TempDir dir;
    std::filesystem::path engine = dir.path() / ".corvane";
    std::filesystem::path config = dir.path() / "config";
    std::filesystem::path units = config / "systemd" / "user";
    std::filesystem::path drop_ins = units / "corvane-engine.service.d";
};

TEST(ServiceLimit, LiftingTheLimitLeavesALinkedDropInFolderAndTheUsersOwnDropIns) {
    LimitHome home;
    auto dotfiles = home.dir.path() / "dotfiles" / "engine.d";
    write(dotfiles / "override.conf", "[Service]\nNice=10\n");
    std::filesystem::create_directory_symlink(dotfiles, home.drop_ins);
    auto limit = home.limit();
    limit.set_limit(25, 25);
    // Seen through the link's target, so the drop-in was written into the user's folder and the
    // link was not replaced by a folder.
    EXPECT_TRUE(std::filesystem::exists(dotfiles / "10-processor-limit.conf"));
    limit.set_limit(100, 100);
    EXPECT_FALSE(std::filesystem::exists(dotfiles / "10-processor-limit.conf"));
    EXPECT_TRUE(std::filesystem::is_symlink(home.drop_ins)) << "the link to the user's folder stays";
    EXPECT_TRUE(std::filesystem::exists(home.drop_ins / "override.conf"));

    // A folder of the app's own, left empty, goes; a link to an empty folder stays.
    std::filesystem::remove(home.drop_ins);
    auto own = home.limit();
    own.set_limit(50, 50);
    EXPECT_TRUE(std::filesystem::exists(home.drop_ins / "10-processor-limit.conf"));
    own.set_limit(100, 100);
    EXPECT_FALSE(std::filesystem::exists(home.drop_ins));
    // With override.conf gone, lifting the limit leaves the target empty. The link alone now tells
    // this folder from the app's own, which was removed above in the same state.
    std::filesystem::remove(dotfiles / "override.conf");
    std::filesystem::create_directory_symlink(dotfiles, home.drop_ins);
    auto linked = home.limit();
    linked.set_limit(25, 25);
    linked.set_limit(100, 100);
    EXPECT_TRUE(std::filesystem::is_symlink(home.drop_ins));
}

TEST(ServiceLimit, AFifoInPlaceOfTheEnginesSettingsIsNeverWaitedOn) {
    LimitHome home;
    // Setting a limit looks into the engine's settings, so a blocking open of this FIFO would hold
    // up the caller.
    Fifo fifo(home.engine / "settings");
    auto limit = home.limit();
    EXPECT_LT(time_of([&] { limit.set_limit(25, 25); }), std::chrono::seconds(2));
    EXPECT_TRUE(std::filesystem::exists(limit.drop_in())) << "no word of a background process: the limit applies";
}

TEST(ServiceLimit, AnInstallFindsTheLimitBesideTheUnitBeforeItsFirstStart) {
    LimitHome home;
    std::filesystem::remove(home.units / "corvane-engine.service");
    auto limit = home.limit();
    limit.set_limit(25, 25);
    // Without a unit, set_limit writes nothing; before_install is the one call that may write
    // ahead of it.
    EXPECT_FALSE(std::filesystem::exists(limit.drop_in())) << "no unit: nothing written";
    limit.before_install(25);
    std::ifstream written(limit.drop_in());
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The quota depends on this machine's processors, so the expected text is computed: with four
    // it would be CPUQuota=100%.
    EXPECT_NE(text.find(quota_setting(25, processor_count())), std::string::npos) << text;
    // The same limit again, still with no unit. The missing unit must not be taken as a reason to
    // clear away what before_install wrote.
    limit.set_limit(25, 25);
    EXPECT_TRUE(std::filesystem::exists(limit.drop_in())) << "kept while the install has not made the unit";
    write(home.units / "corvane-engine.service", "[Service]\n");
    limit.set_limit(25, 25);
    EXPECT_TRUE(std::filesystem::exists(limit.drop_in()));

    // Lifted meanwhile: gone, with or without the unit.
    limit.set_limit(100, 100);
    EXPECT_FALSE(std::filesystem::exists(limit.drop_in()));
    // A full share before an install is no limit, so it must not leave a drop-in either.
    limit.before_install(100);
    EXPECT_FALSE(std::filesystem::exists(limit.drop_in()));
    std::filesystem::remove(home.units / "corvane-engine.service");
    limit.before_install(50);
    // No unit here, and yet the drop-in must go: left behind, it would limit the engine as soon as
    // the unit came.
    limit.set_limit(100, 100);
    EXPECT_FALSE(std::filesystem::exists(limit.drop_in())) << "an install's limit lifted before its unit came";
}

TEST(PerformanceDegraded, OnlyHeatAndALapCount) {
    EXPECT_TRUE(degraded_for_heat("high-operating-temperature"));
    EXPECT_TRUE(degraded_for_heat("lap-detected"));
    // The reasons are a list separated by commas, and one that counts is enough. Each is compared
    // whole, so "lap-detected-not" is no match although it starts like one.
    EXPECT_TRUE(degraded_for_heat("other,lap-detected"));
    EXPECT_FALSE(degraded_for_heat(""));
    EXPECT_FALSE(degraded_for_heat("lap-detected-not"));
}

}  // namespace
}  // namespace corvane::gtk
