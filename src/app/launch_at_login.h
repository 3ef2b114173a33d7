#pragma once
// Launch at login: register, remove and query the per-user entry that starts the app with --hidden.
#include "base/result.h"

namespace corvane {

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace corvane
