/*
 * Resolves a bundled file's name to an absolute path, and answers an error when the folder is
 * unknown or the file doesn't exist.
 */
#include "app/resource.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace corvane {

Result<std::string> resource(App& app, std::string_view name) {
    std::string relative = "resources/" + std::string(name);
    auto dir = app.shell.resource_dir();
    if (!dir || dir->empty()) return Error{"could not find the app's resource folder"};
    std::error_code error;
    auto path = std::filesystem::absolute(std::filesystem::path(*dir) / relative, error);
    // The error code overload reports a failed lookup as not found instead of throwing.
    if (error || !std::filesystem::exists(path, error)) return Error{"resource not found: " + utf8_lossy(relative)};
    return utf8_lossy(path.string());
}

}  // namespace corvane
