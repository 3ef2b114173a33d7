/*
 * Masks request targets and keeps a bounded, mutex-guarded list of recent requests that can be
 * exported as JSON, oldest first. Masking is the caller's task: add stores the target as given.
 */
#include "seen_requests.h"

namespace corvane::devengine {

std::string mask_code(const std::string& target) {
    auto query = target.find('?');
    if (query == std::string::npos) return target;
    std::string masked = target.substr(0, query + 1);
    std::size_t start = query + 1;
    while (start <= target.size()) {
        auto end = target.find('&', start);
        if (end == std::string::npos) end = target.size();
        std::string pair = target.substr(start, end - start);
        // Only a pair that begins with "code=" is replaced: "/x?code=abc&n=1" becomes
        // "/x?code=…&n=1", while "barcode=7" stays as it is.
        masked += pair.rfind("code=", 0) == 0 ? std::string("code=\xe2\x80\xa6") : pair;
        if (end < target.size()) masked += '&';
        // At the last pair end equals the size, so this step goes past it and ends the loop.
        start = end + 1;
    }
    return masked;
}

void SeenRequests::add(SeenRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    while (requests_.size() > KEEP) requests_.pop_front();
}

nlohmann::json SeenRequests::to_json() {
    std::lock_guard lock(mutex_);
    auto list = nlohmann::json::array();
    for (const auto& request : requests_) {
        list.push_back({{"method", request.method},
                        {"target", request.target},
                        {"user_agent", request.user_agent},
                        {"authorization", request.authorization}});
    }
    return list;
}

}  // namespace corvane::devengine
