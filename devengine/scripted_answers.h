#pragma once
// Answers that tests put in place of the engine's own: a status, a body and a delay for one
// method and path.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::devengine {

struct ScriptedAnswer {
    std::string method = "GET";
    std::string path;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
};

// Reads {"method", "path", "status", "body", "content_type", "delay_ms"}; "path" is required.
// A body that is not a string is sent as its JSON text. Throws std::invalid_argument.
ScriptedAnswer scripted_answer_from_json(const nlohmann::json& description);

class ScriptedAnswers {
public:
    void set(ScriptedAnswer answer);
    void clear();
    std::optional<ScriptedAnswer> find(const std::string& method, const std::string& path);

private:
    std::mutex mutex_;
    std::map<std::string, ScriptedAnswer> answers_;
};

}  // namespace corvane::devengine
