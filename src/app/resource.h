#pragma once
// Files shipped beside the app in its bundle's resources folder (the setup script, the engine archive).
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/result.h"

namespace corvane {

// Absolute path of a file shipped in the bundle's resources folder, or the resolver's error.
Result<std::string> resource(App& app, std::string_view name);

}  // namespace corvane
