// Runs around every route: notes the request, serves a scripted answer in its place, and gives
// refusals without a body a readable one.
#include <thread>

#include "auth.h"
#include "routes.h"
#include "studio_pages.h"

namespace corvane::devengine {

namespace {

bool is_control(const std::string& path) {
    return path.rfind("/api/dev/", 0) == 0;
}
bool is_api(const std::string& path) {
    return path.rfind("/api/", 0) == 0;
}

const char* bearer_name(Bearer bearer) {
    switch (bearer) {
        case Bearer::valid:
            return "valid";
        case Bearer::invalid:
            return "invalid";
        case Bearer::none:
            break;
    }
    return "none";
}

void note(EngineState& state, const httplib::Request& request) {
    std::string target = mask_code(request.target);
    state.seen.add({request.method, target, request.get_header_value("User-Agent"),
                    bearer_name(check_bearer(request, state.home))});
    // Health is polled every few seconds; the log keeps to what a person wants to read.
    if (request.path != "/api/health" && request.path != "/api/dev/requests") {
        state.log.write(request.method + " " + target);
    }
}

// A scripted delay ends early when the engine shuts down, so SIGTERM never waits for it.
void wait_unless_stopping(EngineState& state, std::chrono::milliseconds delay) {
    auto until = std::chrono::steady_clock::now() + delay;
    while (!state.stopping.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void add_request_hooks(httplib::Server& server, EngineState& state) {
    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        note(state, request);
        if (is_control(request.path)) return httplib::Server::HandlerResponse::Unhandled;
        auto scripted = state.answers.find(request.method, request.path);
        if (!scripted) return httplib::Server::HandlerResponse::Unhandled;
        wait_unless_stopping(state, scripted->delay);
        response.status = scripted->status;
        if (!scripted->body.empty()) response.set_content(scripted->body, scripted->content_type);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& request, httplib::Response& response) {
            // Called for every status from 400 up; only answers that have no body yet get one.
            if (!response.body.empty() || response.status != 404) return httplib::Server::HandlerResponse::Unhandled;
            if (is_api(request.path)) {
                answer_error(response, 404, "no such endpoint");
            } else {
                response.set_content(not_found_page(), "text/html; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
}

void answer_error(httplib::Response& response, int status, const std::string& text) {
    answer_json(response, status, {{"error", text}});
}

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), "application/json");
}

}  // namespace corvane::devengine
