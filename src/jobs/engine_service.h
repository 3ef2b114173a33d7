#pragma once
// The engine's user service as the setup script makes it: the unit's name and file, the drop-in
// beside it that holds the processor limit for the next login, and whether the engine runs as a
// background process instead (the script writes "service=process" into ~/.corvane/settings then).
#include <filesystem>

#include "base/env.h"
#include "shell/engine_load.h"

namespace corvane {

// `engine_home` is ~/.corvane. The unit lives under an absolute $XDG_CONFIG_HOME, else ~/.config.
EngineService engine_service(const Env& env, const std::filesystem::path& engine_home);

// Whether the setup script's settings text says the engine runs as a background process.
bool says_background_process(const std::string& settings);

}  // namespace corvane
