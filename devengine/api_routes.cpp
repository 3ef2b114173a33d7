// What the app relies on: health, sign-in codes, the sign-in address and the app-update answer.
#include "auth.h"
#include "routes.h"
#include "studio_pages.h"
#include "version.h"

namespace corvane::devengine {

namespace {

// Answers without any token or session check. The job fields all come from one snapshot, while the
// nudge and the paused state are read separately afterwards.
nlohmann::json health(EngineState& state) {
    auto jobs = state.jobs.snapshot();
    // Stays JSON null unless a tool is present in the snapshot, so clients must accept "current":
    // null as well as an object.
    nlohmann::json current = nullptr;
    if (jobs.tool) current = {{"tool", *jobs.tool}, {"progress", jobs.progress}};
    return {{"status", "ok"},
            {"version", ENGINE_VERSION},
            {"current", current},
            {"update_nudge", state.update_nudge.load()},
            {"paused", state.home.paused()},
            {"jobs", {{"waiting", jobs.waiting}, {"finished", jobs.finished}}}};
}

// First half of the sign-in: a valid engine token is exchanged for a code, which sign_in later
// redeems for a session. The valid case returns early, so both refusals, and only they, fall out
// of the switch to the shared log line.
void issue_code(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    switch (check_bearer(request, state.home)) {
        case Bearer::valid:
            answer_json(response, 200, {{"code", state.sessions.issue_code()}});
            state.log.write("sign-in code issued");
            return;
        case Bearer::none:
            answer_error(response, 401, "missing bearer token");
            break;
        case Bearer::invalid:
            answer_error(response, 401, "invalid token");
            break;
    }
    state.log.write("sign-in code refused: wrong or missing token");
}

void sign_in(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    // A request without a "code" parameter passes an empty string here. An empty result is how
    // redeem reports failure, and it ends in the 403 page before any cookie is set.
    std::string session = state.sessions.redeem(request.get_param_value("code"));
    if (session.empty()) {
        state.log.write("sign-in refused: unknown or used code");
        response.status = 403;
        response.set_content(sign_in_failed_page(), "text/html; charset=utf-8");
        return;
    }
    // Filtered before use because the value goes into both the redirect header and the log. For
    // example, "/studio" is kept, while "//host/x" becomes "/".
    std::string next = safe_next(request.get_param_value("next"));
    response.set_header("Set-Cookie", session_cookie_header(session));
    // Keeps the response that carries the session cookie out of caches.
    response.set_header("Cache-Control", "no-store");
    // Status 303 makes the browser fetch the target with GET.
    response.set_redirect(next, 303);
    state.log.write("signed in, going to " + next);
}

void app_update(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    // No update is on offer unless a test scripts one for this path.
    if (check_bearer(request, state.home) != Bearer::valid) {
        // A missing header and a wrong token get the same message here, unlike in issue_code.
        answer_error(response, 401, "invalid token");
        return;
    }
    response.status = 204;
}

}  // namespace

// The handlers hold the state by reference, so it must outlive the server's use of them.
// "/api/session" is registered twice: POST issues a code, GET redeems it.
void add_api_routes(httplib::Server& server, EngineState& state) {
    server.Get("/api/health", [&](const httplib::Request&, httplib::Response& response) {
        answer_json(response, 200, health(state));
    });
    server.Post("/api/session", [&](const httplib::Request& request, httplib::Response& response) {
        issue_code(state, request, response);
    });
    server.Get("/api/session", [&](const httplib::Request& request, httplib::Response& response) {
        sign_in(state, request, response);
    });
    server.Get("/api/app/update", [&](const httplib::Request& request, httplib::Response& response) {
        app_update(state, request, response);
    });
}

}  // namespace corvane::devengine
