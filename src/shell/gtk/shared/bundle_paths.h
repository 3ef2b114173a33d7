#pragma once
// Where the running program and its bundle's resources are:
// Corvane.app/Contents/MacOS/corvane and Corvane.app/Contents/Resources.
#include <optional>
#include <string>

namespace corvane::gtk {

std::optional<std::string> running_executable();
// The executable's folder/../Resources, when that folder exists.
std::optional<std::string> bundle_resources(const std::string& executable);

}  // namespace corvane::gtk
