// Placeholder until the GTK shell lands.
#include "shell/shell.h"

namespace corvane {
std::unique_ptr<Shell> make_platform_shell() { return nullptr; }
}  // namespace corvane
