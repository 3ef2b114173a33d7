#pragma once
// The engine's HTTP routes, in three groups: the interface the app uses, the studio pages, and
// the controls that tests and the studio use to make the engine do things.
#include <httplib.h>

#include "engine_state.h"

namespace corvane::devengine {

void add_api_routes(httplib::Server& server, EngineState& state);
void add_studio_routes(httplib::Server& server, EngineState& state);
void add_dev_routes(httplib::Server& server, EngineState& state);
// Records each request and serves scripted answers before any route sees it.
void add_request_hooks(httplib::Server& server, EngineState& state);

// A JSON body with {"error": text}.
void answer_error(httplib::Response& response, int status, const std::string& text);
void answer_json(httplib::Response& response, int status, const nlohmann::json& body);

}  // namespace corvane::devengine
