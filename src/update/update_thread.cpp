// Placeholder until the update thread lands.
#include "update/update_thread.h"

namespace corvane::update {
void start(App&) {}
}  // namespace corvane::update
