/*
 * Trades short-lived codes for session ids, both held in memory under one mutex.
 */
#include "sessions.h"

#include "secrets.h"

namespace corvane::devengine {

std::string Sessions::issue_code() {
    std::string code = random_hex(16);
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    // Codes nobody redeemed are dropped here, so they don't pile up.
    std::erase_if(codes_, [&](const auto& entry) { return entry.second < now; });
    codes_[code] = now + CODE_LIFETIME;
    return code;
}

std::string Sessions::redeem(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto found = codes_.find(code);
    if (found == codes_.end()) return {};
    bool fresh = found->second >= std::chrono::steady_clock::now();
    // Erased before the age is judged, and under the same lock as the lookup, so two simultaneous
    // calls cannot both redeem one code.
    codes_.erase(found);
    if (!fresh) return {};
    std::string session = random_hex(32);
    sessions_.insert(session);
    return session;
}

bool Sessions::is_session(const std::string& session_id) {
    if (session_id.empty()) return false;
    std::lock_guard lock(mutex_);
    return sessions_.count(session_id) > 0;
}

}  // namespace corvane::devengine
