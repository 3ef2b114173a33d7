#pragma once
// What happens once the event loop is ready, and the command-line rules it follows.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace corvane {

// Whether an argument equals "--hidden" byte for byte.
bool has_hidden_flag(const std::vector<std::string>& argv);
// The rest of the first argument of at least seven bytes that begins with "--open=".
std::optional<std::string> open_argument(const std::vector<std::string>& argv);

// Builds the tray item, starts the update thread, then either stays in the tray (--hidden) or
// routes and shows the main window. Answers the error that ends the process, after writing it to
// `diagnostics` ("corvane: could not start: ..."), since the app then ends without a window.
std::optional<std::string> startup(App& app, const std::vector<std::string>& argv,
                                   std::ostream& diagnostics = std::cerr);

}  // namespace corvane
