#pragma once
// Sign-in: one-time codes handed to the bearer of the token, and the browser sessions they open.
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace corvane::devengine {

class Sessions {
public:
    // A code lives this long if unused; the app uses it at once.
    static constexpr std::chrono::seconds CODE_LIFETIME{120};

    std::string issue_code();
    // Consumes the code and returns a new session id; empty when the code is unknown, used or old.
    std::string redeem(const std::string& code);
    bool is_session(const std::string& session_id);

private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> codes_;
    std::set<std::string> sessions_;
};

}  // namespace corvane::devengine
