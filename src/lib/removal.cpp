// Placeholder until removal lands.
#include "lib/removal.h"

namespace corvane {
Result<void> remove_app_and_quit(App&) { return Error{"not built yet"}; }
}  // namespace corvane
