#include "shell/gtk/shared/program_version.h"

namespace corvane::gtk {

// Set by the build for this file alone, so that a new version rebuilds only it.
const char* program_version() {
    return CORVANE_PROGRAM_VERSION;
}

}  // namespace corvane::gtk
