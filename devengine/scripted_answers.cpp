/*
 * Checks JSON descriptions of scripted answers and stores the results by method and path. The
 * pre-routing hook looks up each request outside /api/dev/ here and, on a match, replies with the
 * stored answer instead of the route's own. The store has its own mutex because requests are
 * served by several threads.
 */
#include "scripted_answers.h"

#include <stdexcept>

namespace corvane::devengine {

namespace {

// Long enough for any time-out test, short enough that a typo cannot hang a worker for ever.
constexpr long long MAX_DELAY_MS = 300'000;

// Gives for example "GET /api/health". Both parts are compared exactly, including the case of the
// method.
std::string key(const std::string& method, const std::string& path) {
    return method + " " + path;
}

}  // namespace

ScriptedAnswer scripted_answer_from_json(const nlohmann::json& description) {
    if (!description.is_object()) throw std::invalid_argument("an answer is a JSON object");
    ScriptedAnswer answer;
    auto path = description.find("path");
    // The type test comes before get, which would throw a JSON exception on a non-string. rfind
    // with position 0 looks only at the start, so empty text fails as well.
    if (path == description.end() || !path->is_string() || path->get<std::string>().rfind('/', 0) != 0) {
        throw std::invalid_argument("\"path\" must be a text beginning with /");
    }
    answer.path = path->get<std::string>();
    if (auto method = description.find("method"); method != description.end()) {
        if (!method->is_string()) throw std::invalid_argument("\"method\" must be a text");
        answer.method = method->get<std::string>();
    }
    if (auto status = description.find("status"); status != description.end()) {
        // The integer test rejects 200.5 and "200" before the range is compared. Both 100 and 599
        // are allowed.
        if (!status->is_number_integer() || *status < 100 || *status > 599) {
            throw std::invalid_argument("\"status\" must be an HTTP status");
        }
        answer.status = status->get<int>();
    }
    if (auto body = description.find("body"); body != description.end()) {
        // An object such as {"ok":true} becomes its own JSON text, while a string is used without
        // quotes around it.
        answer.body = body->is_string() ? body->get<std::string>() : body->dump();
    }
    if (auto type = description.find("content_type"); type != description.end()) {
        if (!type->is_string()) throw std::invalid_argument("\"content_type\" must be a text");
        answer.content_type = type->get<std::string>();
    }
    if (auto delay = description.find("delay_ms"); delay != description.end()) {
        if (!delay->is_number_integer() || *delay < 0 || *delay > MAX_DELAY_MS) {
            throw std::invalid_argument("\"delay_ms\" must be 0 to 300000");
        }
        answer.delay = std::chrono::milliseconds(delay->get<long long>());
    }
    return answer;
}

void ScriptedAnswers::set(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    // The key is built before the move empties the answer's strings. Setting the same method and
    // path again replaces the earlier answer.
    auto name = key(answer.method, answer.path);
    answers_[name] = std::move(answer);
}

void ScriptedAnswers::clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

std::optional<ScriptedAnswer> ScriptedAnswers::find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(key(method, path));
    if (found == answers_.end()) return std::nullopt;
    // Returns a copy, so the caller can sit out a long delay without holding the lock, even if the
    // entry is replaced or cleared meanwhile.
    return found->second;
}

}  // namespace corvane::devengine
