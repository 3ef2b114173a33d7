/*
 * Serves scripted answers to GET and POST requests from an HTTP server on its own thread. The
 * constructor returns only once the server runs, so its address can be used at once, and the
 * destructor stops it before joining the thread. Requests are handled on the server's threads
 * while a test scripts answers and reads what was seen, so one mutex guards both collections.
 */
#include "support/fake_engine.h"

namespace corvane::testing {

std::string SeenRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    // A missing header and an empty one both give an empty string.
    return it == headers.end() ? std::string() : it->second;
}

FakeEngine::FakeEngine() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // Each answer closes its connection: a connection the app keeps would hold a thread of the
    // server, and its stop, until the connection lapses.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEngine::~FakeEngine() {
    server_.stop();
    thread_.join();
}

void FakeEngine::answer(const std::string& method, const std::string& path, Scripted scripted) {
    std::lock_guard lock(mutex_);
    answers_[method + " " + path] = std::move(scripted);
}

std::string FakeEngine::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> FakeEngine::requests() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so later requests do not change it.
    return seen_;
}

void FakeEngine::handle(const httplib::Request& request, httplib::Response& response) {
    Scripted scripted{404, "", "text/plain", {}};
    {
        std::lock_guard lock(mutex_);
        std::string target = request.target;
        seen_.push_back({request.method, target, request.body,
                         std::multimap<std::string, std::string>(request.headers.begin(), request.headers.end())});
        // Looked up without the query but recorded with it: "/a?x=1" is seen in full and answered
        // as "GET /a".
        auto it = answers_.find(request.method + " " + request.path);
        if (it != answers_.end()) scripted = it->second;
    }
    // Sleeps after the lock is released, so a slow answer does not hold up other requests or the
    // test.
    if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
    response.status = scripted.status;
    response.set_content(scripted.body, scripted.content_type);
}

}  // namespace corvane::testing
