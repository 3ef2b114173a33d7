#include "jobs/engine_service.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <glib.h>

#include "base/small_file.h"
#include "setup_names.h"

namespace corvane {
namespace {

constexpr size_t SETTINGS_READ_LIMIT = 64 * 1024;

// The script's settings, read again only when the file changes; a FIFO or a folder in its place
// is never waited on.
class ModeFile {
public:
    explicit ModeFile(std::filesystem::path path) : path_(std::move(path)) {}

    bool background() {
        std::error_code error;
        auto time = std::filesystem::last_write_time(path_, error);
        std::optional<std::filesystem::file_time_type> seen;
        if (!error) seen = time;
        if (read_ && seen == time_) return background_;
        read_ = true;
        time_ = seen;
        background_ = !error && says_background_process(read_small_file(path_, SETTINGS_READ_LIMIT).value_or(""));
        return background_;
    }

private:
    std::filesystem::path path_;
    bool read_ = false;
    std::optional<std::filesystem::file_time_type> time_;
    bool background_ = false;
};

}  // namespace

bool says_background_process(const std::string& settings) {
    std::stringstream lines(settings);
    std::string line;
    const std::string key = std::string(setup_names::SETTINGS_SERVICE_KEY) + "=";
    while (std::getline(lines, line))
        if (line.starts_with(key)) return line.substr(key.size()) == "process";
    return false;
}

EngineService engine_service(const Env& env, const std::filesystem::path& engine_home) {
    auto units = std::filesystem::path(env.config_folder().value_or(g_get_user_config_dir())) / "systemd" / "user";
    auto mode = std::make_shared<ModeFile>(engine_home / "settings");
    using namespace setup_names;
    // The limit's drop-in sorts before the manager's own "50-CPUQuota.conf" of run-time
    // properties, so after a reload the value set last at run time (a cooling step) still wins.
    return {SYSTEMD_UNIT, units / SYSTEMD_UNIT, units / SYSTEMD_DROP_INS / PROCESSOR_LIMIT_DROP_IN,
            [mode] { return mode->background(); }};
}

}  // namespace corvane
