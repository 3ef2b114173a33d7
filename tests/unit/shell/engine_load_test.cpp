// The Linux engine load's plain parts: the processor's temperature from a sysfs tree laid out by
// the test, the quota in the service manager's terms, whether a manager's control group can hold
// a quota, and the power profile daemon's reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/tray_program/performance_degraded.h"
#include "shell/gtk/tray_program/service_limit.h"
#include "shell/gtk/tray_program/thermal_sensors.h"
#include "support/temp_home.h"

namespace corvane::gtk {
namespace {

using testing::TempDir;

void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One hwmon device: its driver's name and files "tempN_suffix" with their content.
void hwmon(const std::filesystem::path& sys, const std::string& device, const std::string& name,
           std::initializer_list<std::pair<const char*, const char*>> files) {
    auto folder = sys / "class" / "hwmon" / device;
    write(folder / "name", name + "\n");
    for (const auto& [file, content] : files) write(folder / file, content);
}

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

std::optional<std::pair<double, double>> reading(const std::filesystem::path& sys) {
    auto temperature = ThermalSensors(sys).read();
    if (!temperature) return std::nullopt;
    return std::make_pair(temperature->celsius, temperature->mark);
}

TEST(ThermalSensors, EachSensorAgainstItsMark) {
    TempDir dir;
    auto sys = dir.path();
    // No marks: 90 °C. A battery's sensor is no processor's.
    hwmon(sys, "hwmon0", "BAT0", {{"temp1_input", "99000\n"}});
    zone(sys, "thermal_zone0", "x86_pkg_temp", "61000\n", {{"critical", "100000\n"}});
    EXPECT_EQ(reading(sys), std::make_pair(61.0, 90.0));
    // The lowest passive trip point is the mark.
    zone(sys, "thermal_zone1", "acpitz", "50000\n", {{"passive", "95000\n"}, {"passive", "70000\n"}});
    EXPECT_EQ(reading(sys), std::make_pair(50.0, 70.0)) << "50 of 70 is closer to its mark than 61 of 90";
    write(sys / "class" / "thermal" / "thermal_zone1" / "temp", "69000\n");
    EXPECT_EQ(reading(sys), std::make_pair(69.0, 70.0));
    // hwmon comes first: temp*_max, else temp*_crit less 10 °C; the one closest to its mark counts.
    hwmon(
        sys, "hwmon1", "coretemp",
        {{"temp1_input", "70000\n"}, {"temp1_max", "80000\n"}, {"temp2_input", "60000\n"}, {"temp2_crit", "100000\n"}});
    EXPECT_EQ(reading(sys), std::make_pair(70.0, 80.0));
    write(sys / "class" / "hwmon" / "hwmon1" / "temp2_input", "89000\n");
    EXPECT_EQ(reading(sys), std::make_pair(89.0, 90.0));
}

TEST(ThermalSensors, NonsenseIsNoReadingSaidOnce) {
    const char* values[] = {"-5000\n", "200000\n", "0\n", "hot\n", "", "45000x\n", "99999999999999999999\n"};
    for (const char* value : values) {
        TempDir dir;
        hwmon(dir.path(), "hwmon0", "k10temp", {{"temp1_input", value}, {"temp1_max", "abc\n"}});
        ThermalSensors sensors(dir.path());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sensors.read().has_value(), false) << value;
        sensors.read();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << value << ": " << said;
        // The sensor comes right; a mark that makes no sense means 90 °C.
        write(dir.path() / "class" / "hwmon" / "hwmon0" / "temp1_input", "45000\n");
        EXPECT_EQ(sensors.read()->mark, 90.0);
    }
    TempDir none;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ThermalSensors(none.path()).read());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot tell"), std::string::npos);
    TempDir unreadable;
    hwmon(unreadable.path(), "hwmon0", "coretemp", {});
    std::filesystem::create_directories(unreadable.path() / "class" / "hwmon" / "hwmon0" / "temp1_input");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ThermalSensors(unreadable.path()).read()) << "a folder in place of the file";
    ::testing::internal::GetCapturedStderr();
}

TEST(ServiceLimit, TheQuotaIsTheShareOfAllProcessors) {
    EXPECT_EQ(quota_per_second_us(25, 2), 500'000u);
    EXPECT_EQ(quota_setting(25, 2), "CPUQuota=50%");
    EXPECT_EQ(quota_setting(75, 8), "CPUQuota=600%");
    EXPECT_EQ(quota_setting(50, 1), "CPUQuota=50%");
    EXPECT_EQ(quota_per_second_us(100, 4), std::nullopt);
    EXPECT_EQ(quota_setting(100, 4), "CPUQuota=");
    EXPECT_GE(processor_count(), 1);
}

TEST(ServiceLimit, AManagerCanHoldAQuotaOnlyWithAProcessorController) {
    TempDir dir;
    auto sys = dir.path();
    auto manager = sys / "fs" / "cgroup" / "user.slice" / "user-1000.slice" / "user@1000.service";
    write(manager / "cgroup.controllers", "cpuset cpu io memory pids\n");
    auto v2 = "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n";
    EXPECT_TRUE(cgroup_can_limit(v2, sys));
    write(manager / "cgroup.controllers", "memory pids\n");
    EXPECT_FALSE(cgroup_can_limit(v2, sys)) << "no cpu delegated to the user's manager";
    write(manager / "cgroup.controllers", "cpuset\n");
    EXPECT_FALSE(cgroup_can_limit(v2, sys)) << "cpuset is not cpu";
    // cgroup v1: the manager makes its units' groups in the cpu hierarchy, if it may write there.
    std::filesystem::create_directories(sys / "fs" / "cgroup" / "cpu,cpuacct");
    auto v1 = "9:name=systemd:/init.scope\n2:cpu,cpuacct:/init.scope\n0::/init.scope\n";
    EXPECT_EQ(cgroup_can_limit(v1, sys), access((sys / "fs" / "cgroup" / "cpu,cpuacct").c_str(), W_OK) == 0);
    EXPECT_FALSE(cgroup_can_limit("2:cpu,cpuacct:/user.slice/missing/init.scope\n", sys));
    EXPECT_FALSE(cgroup_can_limit("", sys));
    EXPECT_FALSE(cgroup_can_limit("garbage\n::\n", sys));
}

TEST(PerformanceDegraded, OnlyHeatAndALapCount) {
    EXPECT_TRUE(degraded_for_heat("high-operating-temperature"));
    EXPECT_TRUE(degraded_for_heat("lap-detected"));
    EXPECT_TRUE(degraded_for_heat("other,lap-detected"));
    EXPECT_FALSE(degraded_for_heat(""));
    EXPECT_FALSE(degraded_for_heat("lap-detected-not"));
}

}  // namespace
}  // namespace corvane::gtk
