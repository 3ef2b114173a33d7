#pragma once
// An engine on a free loopback port whose answers each test scripts.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace corvane::testing {

struct Scripted {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
};

struct SeenRequest {
    std::string method;
    std::string path;  // with the query
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;
};

class FakeEngine {
public:
    FakeEngine();
    ~FakeEngine();

    // Answers for "METHOD /path" (the path without the query). Unscripted paths answer 404.
    void answer(const std::string& method, const std::string& path, Scripted scripted);
    // Base address, "http://127.0.0.1:<port>".
    std::string base() const;
    std::vector<SeenRequest> requests();

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Scripted> answers_;
    std::vector<SeenRequest> seen_;
};

}  // namespace corvane::testing
