#pragma once
// Keeps the downloads and installs of overlapping update checks (the update thread's and one a
// user asked for) apart. A check that finds the gate taken installs nothing: the other check is
// installing the same release and the app restarts into it. After an install the gate stays
// closed for the rest of the process, since the restart is on its way.
#include <mutex>

namespace corvane::update {

class InstallGate {
public:
    // True when the caller may download and install; it then calls leave().
    bool try_enter() {
        std::lock_guard lock(mutex_);
        if (busy_ || installed_) return false;
        busy_ = true;
        return true;
    }
    // True while another check installs, or once one has installed.
    bool taken() {
        std::lock_guard lock(mutex_);
        return busy_ || installed_;
    }
    void leave(bool installed) {
        std::lock_guard lock(mutex_);
        busy_ = false;
        installed_ = installed_ || installed;
    }

private:
    std::mutex mutex_;
    bool busy_ = false;
    bool installed_ = false;
};

}  // namespace corvane::update
