// The studio pages, only for a signed-in browser, and the pause switch they offer.
#include "auth.h"
#include "routes.h"
#include "studio_pages.h"
#include "version.h"

namespace corvane::devengine {

namespace {

// Checks the session before calling render, so the studio pages themselves need no check. The
// no-store header is set first and therefore covers the 401 answer too.
void page(EngineState& state, const httplib::Request& request, httplib::Response& response,
          std::string (*render)(const StudioFacts&)) {
    response.set_header("Cache-Control", "no-store");
    if (!signed_in(request, state.sessions)) {
        response.status = 401;
        response.set_content(signed_out_page(), "text/html; charset=utf-8");
        return;
    }
    response.set_content(render(StudioFacts{ENGINE_VERSION, state.port}), "text/html; charset=utf-8");
}

}  // namespace

// The handlers capture state by reference, so it must outlive the server's use of them.
void add_studio_routes(httplib::Server& server, EngineState& state) {
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        page(state, request, response, studio_home_page);
    });
    server.Get("/settings/engine", [&](const httplib::Request& request, httplib::Response& response) {
        page(state, request, response, engine_settings_page);
    });
    server.Post("/api/pause", [&](const httplib::Request& request, httplib::Response& response) {
        // Either a session or a valid bearer token is enough; the settings page sends no token and
        // relies on its session.
        if (!signed_in(request, state.sessions) && check_bearer(request, state.home) != Bearer::valid) {
            answer_error(response, 401, "not signed in");
            return;
        }
        // With exceptions off, malformed JSON gives a discarded value, which fails is_object and
        // ends in the 400 below. The key is checked before it is read, and a number such as 1 is
        // refused.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("paused") || !body["paused"].is_boolean()) {
            answer_error(response, 400, "send {\"paused\": true or false}");
            return;
        }
        bool paused = body["paused"].get<bool>();
        state.home.set_paused(paused);
        state.log.write(paused ? "new jobs paused from the studio" : "new jobs resumed from the studio");
        // Reports the state read back from home, not the requested value.
        answer_json(response, 200, {{"paused", state.home.paused()}});
    });
}

}  // namespace corvane::devengine
