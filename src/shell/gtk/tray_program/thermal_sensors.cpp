#include "shell/gtk/tray_program/thermal_sensors.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/small_file.h"

namespace corvane::gtk {
namespace {

constexpr double DEFAULT_MARK = 90.0;
constexpr double CRIT_MARGIN = 10.0;
constexpr double LOWEST_SENSIBLE = 0.0;     // a sensor at or below this is not reading
constexpr double HIGHEST_SENSIBLE = 150.0;  // no processor runs this hot and lives
constexpr size_t READ_LIMIT = 64;

// hwmon drivers and thermal zone types that measure the processor.
constexpr const char* HWMON_NAMES[] = {"coretemp", "k10temp", "zenpower", "cpu_thermal", "cpu-thermal", "k8temp"};
constexpr const char* ZONE_TYPES[] = {"x86_pkg_temp", "cpu-thermal", "cpu_thermal",
                                      "cpu0-thermal", "soc_thermal", "acpitz"};

// Only a regular file is read: a FIFO laid where a sensor should be would wait for a writer.
std::optional<std::string> first_line(const std::filesystem::path& path) {
    auto text = read_small_file(path, READ_LIMIT);
    if (!text) return std::nullopt;
    if (auto end = text->find('\n'); end != std::string::npos) text->resize(end);
    return text;
}

// Millidegrees as sysfs writes them: an optional sign and digits, nothing else.
std::optional<double> millidegrees(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 12) return std::nullopt;
    size_t start = (*text)[0] == '-' ? 1 : 0;
    if (start == text->size()) return std::nullopt;
    long long value = 0;
    for (size_t i = start; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return (start ? -value : value) / 1000.0;
}

bool sensible(std::optional<double> celsius) {
    return celsius && *celsius > LOWEST_SENSIBLE && *celsius < HIGHEST_SENSIBLE;
}

template <size_t N>
bool listed(const std::optional<std::string>& name, const char* const (&names)[N]) {
    return name && std::find_if(std::begin(names), std::end(names), [&](const char* n) { return *name == n; }) !=
                       std::end(names);
}

// The entries of `folder` whose names start with `prefix`, in name order.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

std::string with_suffix(const std::filesystem::path& input, const std::string& suffix) {
    std::string name = input.filename().string();
    return name.substr(0, name.size() - std::string("_input").size()) + suffix;
}

}  // namespace

void ThermalSensors::discover() {
    sensors_.clear();
    for (const auto& hwmon : entries(root_ / "class" / "hwmon", "hwmon")) {
        if (!listed(first_line(hwmon / "name"), HWMON_NAMES)) continue;
        for (const auto& input : entries(hwmon, "temp")) {
            if (!input.filename().string().ends_with("_input")) continue;
            double mark = DEFAULT_MARK;
            auto max = millidegrees(first_line(hwmon / with_suffix(input, "_max")));
            auto crit = millidegrees(first_line(hwmon / with_suffix(input, "_crit")));
            if (sensible(max))
                mark = *max;
            else if (sensible(crit))
                mark = *crit - CRIT_MARGIN;
            sensors_.push_back({input, mark});
        }
    }
    if (!sensors_.empty()) return;
    for (const auto& zone : entries(root_ / "class" / "thermal", "thermal_zone")) {
        if (!listed(first_line(zone / "type"), ZONE_TYPES)) continue;
        std::optional<double> lowest;
        for (const auto& type : entries(zone, "trip_point_")) {
            std::string name = type.filename().string();
            if (!name.ends_with("_type") || first_line(type) != "passive") continue;
            auto trip = millidegrees(first_line(zone / (name.substr(0, name.size() - 5) + "_temp")));
            if (sensible(trip) && (!lowest || *trip < *lowest)) lowest = trip;
        }
        sensors_.push_back({zone / "temp", lowest.value_or(DEFAULT_MARK)});
    }
}

std::optional<Temperature> ThermalSensors::read() {
    // Sensors do not come and go while the computer runs: the folders are walked once.
    if (!discovered_) {
        discover();
        discovered_ = true;
    }
    std::optional<Temperature> hottest;
    std::string nonsense;
    for (const auto& sensor : sensors_) {
        auto text = first_line(sensor.input);
        auto celsius = millidegrees(text);
        if (!sensible(celsius)) {
            if (text && nonsense.empty()) nonsense = sensor.input.string() + " reads \"" + *text + "\"";
            continue;
        }
        if (!hottest || *celsius - sensor.mark > hottest->celsius - hottest->mark) hottest = {*celsius, sensor.mark};
    }
    if (hottest) return hottest;
    if (sensors_.empty())
        say_once("no processor temperature sensor found");
    else if (!nonsense.empty())
        say_once("the processor temperature makes no sense (" + nonsense + ")");
    else
        say_once("the processor temperature cannot be read");
    return std::nullopt;
}

void ThermalSensors::say_once(const std::string& text) {
    if (said_ == text) return;
    // A sensor's text is outside input: its control bytes are shown, not sent to the terminal.
    if (said_.empty())
        std::fprintf(stderr, "corvane: %s: cannot tell whether the computer runs hot\n", visible_text(text).c_str());
    said_ = text;
}

}  // namespace corvane::gtk
