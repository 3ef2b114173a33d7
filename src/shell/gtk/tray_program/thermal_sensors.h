#pragma once
// The processor's temperature from the kernel's sysfs files, which any user may read: hwmon
// drivers of processors (`coretemp`, `k10temp`, `zenpower`, `cpu_thermal`…), `temp*_input` against
// `temp*_max`, else `temp*_crit` less 10 °C; else thermal zones of processors (`x86_pkg_temp`,
// `cpu-thermal`, `acpitz`…) against their lowest passive trip point; 90 °C where no mark is
// given. Of several sensors the one closest to its mark counts. Plain files, no toolkit: tests
// point `root` at a folder of their own. One thread at a time.
//
// A value that makes no sense (not a number, at or below 0 °C, 150 °C or more) is no reading;
// what cannot be told is said once on standard error.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::gtk {

struct Temperature {
    double celsius;
    double mark;
};

class ThermalSensors {
public:
    // `root` stands for /sys.
    explicit ThermalSensors(std::filesystem::path root = "/sys") : root_(std::move(root)) {}

    // The hottest sensor against its mark, or nothing when none can be read.
    std::optional<Temperature> read();

private:
    struct Sensor {
        std::filesystem::path input;  // millidegrees
        double mark;
    };
    void discover();
    void say_once(const std::string& text);

    std::filesystem::path root_;
    std::vector<Sensor> sensors_;
    bool discovered_ = false;
    std::string said_;
};

}  // namespace corvane::gtk
