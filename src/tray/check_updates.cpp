// Placeholder until the self-updater lands.
#include "tray/check_updates.h"

namespace corvane::tray {
Result<std::string> check_updates(App&) { return Error{"not built yet"}; }
}  // namespace corvane::tray
