// Controls for tests and for people trying the app: simulated jobs, scripted answers, the update
// nudge and the list of requests seen. They need the engine token (or, for jobs, a studio
// session), so no other local program or web page can use them.
#include "auth.h"
#include "routes.h"

#include <stdexcept>

namespace corvane::devengine {

namespace {

constexpr long long MAX_JOB_SECONDS = 3600;

// On false the 401 answer is already written, so the caller must return without touching the
// response again.
bool has_token(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    if (check_bearer(request, state.home) == Bearer::valid) return true;
    answer_error(response, 401, "invalid token");
    return false;
}

// Throws std::invalid_argument for a bad body, which guarded turns into a 400 answer. An empty
// body counts as {}, so each handler then falls back on its defaults.
nlohmann::json body_object(const httplib::Request& request) {
    if (request.body.empty()) return nlohmann::json::object();
    // With exceptions switched off, malformed text yields a discarded value. That is not an object
    // either, so broken JSON and valid JSON such as [1] fail the same check below.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) throw std::invalid_argument("the body must be a JSON object");
    return body;
}

// Starts from a complete default job and overrides just the fields present, so {} gives
// "write_titles" for 10 seconds. Unknown keys are ignored, but a known key with a wrong type or
// range rejects the whole request.
JobRequest job_from_json(const nlohmann::json& body) {
    JobRequest job{"write_titles", std::chrono::seconds(10)};
    if (auto tool = body.find("tool"); tool != body.end()) {
        if (!tool->is_string() || tool->get<std::string>().empty())
            throw std::invalid_argument("\"tool\" must be a text");
        job.tool = tool->get<std::string>();
    }
    if (auto seconds = body.find("seconds"); seconds != body.end()) {
        // The type is tested first, so the comparisons see numbers only. The upper bound also
        // keeps the conversion below small: at most 3,600,000 milliseconds.
        if (!seconds->is_number() || *seconds <= 0 || *seconds > MAX_JOB_SECONDS) {
            throw std::invalid_argument("\"seconds\" must be above 0 and at most 3600");
        }
        // Converted through milliseconds so that fractions of a second count: 1.5 becomes 1500 ms.
        job.duration = std::chrono::milliseconds(static_cast<long long>(seconds->get<double>() * 1000));
    }
    if (auto busy = body.find("busy"); busy != body.end()) {
        if (!busy->is_boolean()) throw std::invalid_argument("\"busy\" must be true or false");
        job.busy = busy->get<bool>();
    }
    return job;
}

void add_job(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    // The session is tried first because has_token writes a 401 when it fails. In the other order,
    // a signed-in browser without a token would have that error put into its response.
    if (!signed_in(request, state.sessions) && !has_token(state, request, response)) return;
    JobRequest job = job_from_json(body_object(request));
    // A false result means the job was not taken, and it is reported as 409 rather than as a
    // malformed request.
    if (!state.jobs.add(job)) {
        answer_error(response, 409, "new jobs are paused");
        return;
    }
    answer_json(response, 202, {{"queued", job.tool}});
}

void script_answer(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    if (!has_token(state, request, response)) return;
    ScriptedAnswer answer = scripted_answer_from_json(body_object(request));
    // Logged before the next line, since the move leaves the answer's strings unspecified.
    state.log.write("scripted answer for " + answer.method + " " + answer.path + ": " + std::to_string(answer.status));
    state.answers.set(std::move(answer));
    answer_json(response, 200, {{"ok", true}});
}

void set_nudge(EngineState& state, const httplib::Request& request, httplib::Response& response) {
    if (!has_token(state, request, response)) return;
    auto body = body_object(request);
    auto value = body.find("value");
    // Without a value the nudge goes up by one, as a real engine does when an update is out.
    double nudge = state.update_nudge.load() + 1;
    // A given value replaces the nudge instead of being added: from 3, an empty body gives 4,
    // while {"value": 10} gives 10. The type check throws before the store, so a bad value leaves
    // the nudge unchanged.
    if (value != body.end()) {
        if (!value->is_number()) throw std::invalid_argument("\"value\" must be a number");
        nudge = value->get<double>();
    }
    state.update_nudge.store(nudge);
    answer_json(response, 200, {{"update_nudge", nudge}});
}

// Wraps a handler so that the std::invalid_argument thrown by the body checks becomes a 400 with
// its message; other exceptions pass through. The handler is copied into the closure, but the
// state is held by reference and must outlive the routes.
template <typename Handler>
httplib::Server::Handler guarded(EngineState& state, Handler handler) {
    return [&state, handler](const httplib::Request& request, httplib::Response& response) {
        try {
            handler(state, request, response);
        } catch (const std::invalid_argument& bad) {
            answer_error(response, 400, bad.what());
        }
    };
}

}  // namespace

// Each handler does its own access check, as guarded only translates errors. A new route here must
// therefore call has_token itself, before it reads the body or changes anything.
void add_dev_routes(httplib::Server& server, EngineState& state) {
    server.Post("/api/dev/job", guarded(state, add_job));
    server.Post("/api/dev/answer", guarded(state, script_answer));
    server.Delete("/api/dev/answer",
                  guarded(state, [](EngineState& s, const httplib::Request& request, httplib::Response& response) {
                      if (!has_token(s, request, response)) return;
                      s.answers.clear();
                      answer_json(response, 200, {{"ok", true}});
                  }));
    server.Post("/api/dev/nudge", guarded(state, set_nudge));
    server.Get("/api/dev/requests",
               guarded(state, [](EngineState& s, const httplib::Request& request, httplib::Response& response) {
                   if (!has_token(s, request, response)) return;
                   answer_json(response, 200, s.seen.to_json());
               }));
}

}  // namespace corvane::devengine
