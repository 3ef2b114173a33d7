#pragma once
// The last requests the engine received, for tests that check what the app sent. Secrets are
// left out: the Authorization header is reduced to whether it held the right token, and the
// sign-in code in a query is masked.
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::devengine {

struct SeenRequest {
    std::string method;
    std::string target;  // path and query, code masked
    std::string user_agent;
    std::string authorization;  // "none", "valid" or "invalid"
};

// "code=<anything>" in a query becomes "code=…".
std::string mask_code(const std::string& target);

class SeenRequests {
public:
    static constexpr std::size_t KEEP = 200;

    void add(SeenRequest request);
    nlohmann::json to_json();

private:
    std::mutex mutex_;
    std::deque<SeenRequest> requests_;
};

}  // namespace corvane::devengine
