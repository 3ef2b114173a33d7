#include "base/loopback_http.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/deadline_watch.h"
#include "base/origin.h"
#include "base/peer_refusal.h"
#include "base/socket_owner.h"

// cpp-httplib's client, without TLS or compression, in a namespace of its own: test programs may
// link the system's build of the library, whose classes have the same names and other layouts.
#define CPPHTTPLIB_SEND_FLAGS MSG_NOSIGNAL
#define CPPHTTPLIB_NO_DEFAULT_USER_AGENT
#define httplib corvane_httplib
#include <cpp-httplib/httplib.h>
#undef httplib

namespace corvane::http {
namespace {

namespace web = corvane_httplib;
using Clock = std::chrono::steady_clock;

constexpr std::size_t IDLE_PER_SERVER = 2;  // the status poll and one other caller at a time

// "127.0.0.1:8765" for either end of a connected socket; empty when it cannot be read.
std::string address_text(const sockaddr_storage& address, std::uint16_t& port) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(v4.sin_port);
        return inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) ? text : "";
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(v6.sin6_port);
        return inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) ? text : "";
    }
    return "";
}

// A client of one server that checks each connection it makes before sending on it.
class CheckedClient : public web::ClientImpl {
public:
    CheckedClient(std::string host, int port) : ClientImpl(host, port), host_name(std::move(host)), port_number(port) {
        set_keep_alive(true);
    }

    const std::string host_name;
    const int port_number;
    bool connected_anew = false;         // this request made a new connection
    std::optional<SocketOwner> refused;  // the last connection's peer was not this user's
    std::string refused_peer;            // "127.0.0.1:8765", for the error text

protected:
    bool create_and_connect_socket(Socket& socket, web::Error& error) override {
        connected_anew = true;
        if (!ClientImpl::create_and_connect_socket(socket, error)) return false;
        auto owner = peer_owner(socket.sock);
        if (owner == SocketOwner::ThisUser) return true;
        refused = owner;
        shutdown_socket(socket);
        close_socket(socket);
        error = web::Error::Connection;
        return false;
    }

private:
    // The owner of the program at the other end of `sock`, ThisUser for a peer not on loopback.
    SocketOwner peer_owner(int sock) {
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        std::uint16_t local_port = 0, peer_port = 0;
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
            return SocketOwner::Unknown;
        std::string local_ip = address_text(local, local_port);
        std::string peer_ip = address_text(peer, peer_port);
        if (!peer_ip.empty() && !is_loopback_ip(peer_ip)) return SocketOwner::ThisUser;
        refused_peer = peer_ip + ":" + std::to_string(peer_port);
        if (local_ip.empty() || peer_ip.empty()) return SocketOwner::Unknown;
        return connection_peer_owner(local_ip, local_port, peer_ip, peer_port);
    }
};

// The open connections between requests, by server.
class Connections {
public:
    std::unique_ptr<CheckedClient> take(const std::string& host, int port) {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if ((*it)->host_name != host || (*it)->port_number != port) continue;
            auto client = std::move(*it);
            idle_.erase(it);
            return client;
        }
        return std::make_unique<CheckedClient>(host, port);
    }

    // Keeps the client's connection for the next request to its server, if it is still open.
    void give_back(std::unique_ptr<CheckedClient> client) {
        if (!client->is_socket_open()) return;
        std::lock_guard lock(mutex_);
        std::size_t same = 0;
        for (const auto& kept : idle_)
            if (kept->host_name == client->host_name && kept->port_number == client->port_number) ++same;
        if (same < IDLE_PER_SERVER) idle_.push_back(std::move(client));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CheckedClient>> idle_;
};

Connections& connections() {
    static auto* instance = new Connections;  // never destroyed: requests may run while the process exits
    return *instance;
}

// What one exchange on a connection gathered.
struct Exchange {
    explicit Exchange(const Request& asked) : request(&asked) {}

    const Request* request;
    long status = 0;
    std::string location;
    std::optional<std::uint64_t> length;
    bool following = false;  // the answer is a redirect that will be followed: its body is dropped
    std::string body;
    std::size_t received = 0;
    bool too_large = false;
    bool unwritten = false;

    bool on_headers(const web::Response& response) {
        status = response.status;
        std::string announced = response.get_header_value("Content-Length");
        if (!announced.empty() && announced.find_first_not_of("0123456789") == std::string::npos &&
            announced.size() < 20)
            length = std::stoull(announced);
        location = response.get_header_value("Location");
        following = request->follow_redirects && !location.empty() &&
                    (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
        return true;
    }

    bool on_data(const char* data, std::size_t size) {
        if (following) return true;
        received += size;
        if (received > request->max_body) {
            too_large = true;
            return false;
        }
        if (!request->sink) {
            body.append(data, size);
            return true;
        }
        if (std::fwrite(data, 1, size, request->sink) == size) return true;
        unwritten = true;
        return false;
    }
};

struct Target {
    std::string host;
    int port;
    std::string path;  // with the query, without the fragment
};

std::optional<Target> target_of(std::string_view url) {
    auto origin = parse_origin(url);
    if (!origin || origin->scheme != "http" || origin->port <= 0) return std::nullopt;
    bool loopback =
        origin->host == "localhost" || (origin->host.find(':') == std::string::npos && is_loopback_ip(origin->host));
    if (!loopback) return std::nullopt;
    auto rest = url.substr(url.find("://") + 3);
    auto start = rest.find_first_of("/?#");
    std::string path(start == std::string_view::npos ? "" : rest.substr(start));
    path = path.substr(0, path.find('#'));
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    return Target{origin->host, origin->port, path};
}

// The address a Location header leads to from `url`.
std::string resolve(const std::string& url, const std::string& location) {
    std::string lowered = location.substr(0, 8);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0) return location;
    std::string scheme = url.substr(0, url.find("://"));
    if (location.rfind("//", 0) == 0) return scheme + ":" + location;
    std::string origin = origin_of(url);
    if (location.rfind("/", 0) == 0) return origin + location;
    auto target = target_of(url);
    std::string path = target ? target->path.substr(0, target->path.find('?')) : "/";
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

web::Request request_for(const Request& request, const Target& target, Exchange& exchange) {
    web::Request out;
    out.method = request.method;
    out.path = target.path;
    for (const auto& [name, value] : request.headers) out.headers.emplace(name, value);
    if (request.body) out.body = *request.body;
    out.response_handler = [&exchange](const web::Response& response) { return exchange.on_headers(response); };
    out.content_receiver = [&exchange](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        return exchange.on_data(data, size);
    };
    return out;
}

std::string failure_text(web::Error error, const Target& target, bool expired, const Request& request) {
    std::string where = target.host + ":" + std::to_string(target.port);
    if (expired) return "no whole answer from " + where + " within " + std::to_string(request.limit.count()) + " ms";
    switch (error) {
        case web::Error::Connection:
            return "could not connect to " + where;
        case web::Error::Read:
            return "the answer from " + where + " ended early";
        case web::Error::Write:
            return "could not send the request to " + where;
        default:
            return "the request to " + where + " failed: " + web::to_string(error);
    }
}

void set_timeouts(CheckedClient& client, Clock::duration left) {
    auto each = std::chrono::duration_cast<std::chrono::microseconds>(std::max(left, Clock::duration(0)));
    client.set_connection_timeout(each);
    client.set_read_timeout(each);
    client.set_write_timeout(each);
}

}  // namespace

bool served_on_loopback(std::string_view url) {
    return target_of(url).has_value();
}

LoopbackAnswer perform_on_loopback(const Request& request, Clock::time_point deadline) {
    auto target = target_of(request.url);
    if (!target) return {{std::nullopt, "not a loopback address", false, std::nullopt}, {}};
    auto client = connections().take(target->host, target->port);

    Exchange exchange(request);
    web::Error error = web::Error::Success;
    bool done = false, expired = false;
    // A kept connection may have been closed by the server just as the request went out: then the
    // request is made once more, on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        exchange = Exchange(request);
        client->connected_anew = false;
        client->refused.reset();
        set_timeouts(*client, deadline - Clock::now());
        auto message = request_for(request, *target, exchange);
        web::Response response;
        {
            DeadlineWatch watch(deadline, [&client] { client->stop(); });
            done = client->send(message, response, error);
            expired = watch.expired();
        }
        // An answer without a body (204, or to HEAD) never reaches the response handler.
        if (done && exchange.status == 0) exchange.on_headers(response);
        bool unanswered = !done && exchange.status == 0 && !expired && !client->refused;
        if (!unanswered || client->connected_anew) break;
    }

    LoopbackAnswer answer;
    Outcome& outcome = answer.outcome;
    outcome.length = exchange.length;
    if (done) {
        outcome.response = Response{exchange.status, std::move(exchange.body)};
        if (exchange.following) answer.redirect = resolve(request.url, exchange.location);
    } else if (exchange.too_large) {
        outcome.error = "answer too large";
    } else if (client->refused) {
        outcome.error = refusal_text(*client->refused, client->refused_peer);
        outcome.other_users_program = client->refused == SocketOwner::OtherUser;
    } else if (exchange.unwritten) {
        outcome.error = "could not write the answer";
    } else {
        outcome.error = failure_text(error, *target, expired, request);
    }
    connections().give_back(std::move(client));
    return answer;
}

}  // namespace corvane::http
