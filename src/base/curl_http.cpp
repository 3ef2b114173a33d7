/*
 * Performs one request on a libcurl handle of its own and folds the result into an Outcome. A
 * Transfer on the stack links perform_with_curl to its two callbacks: on_connected vets a loopback
 * peer, on_data gathers the body or writes it to the sink. When a callback stops the transfer,
 * libcurl reports only a general failure, so the callback notes the cause in the Transfer, and
 * that note is looked at before libcurl's own error.
 */
#include "base/curl_http.h"

#include "base/curl_library.h"
#include "base/peer_refusal.h"
#include "base/socket_owner.h"

namespace corvane::http {
namespace {

struct Transfer {
    const Request* request;
    std::string body;
    // Counts bytes sent to the sink too, where body stays empty.
    std::size_t received = 0;
    bool too_large = false;
    std::optional<SocketOwner> refused_peer;  // set when a loopback peer was not this user's
    std::string peer;                         // "127.0.0.1:8765", for the error text
};

// Runs once the connection is made and before anything is sent on it, so the check is of the
// very socket the request would go to.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!peer_ip || !local_ip || !is_loopback_ip(peer_ip)) return CURL_PREREQFUNC_OK;
    auto owner = connection_peer_owner(local_ip, static_cast<std::uint16_t>(local_port), peer_ip,
                                       static_cast<std::uint16_t>(peer_port));
    // Any answer but ThisUser stops the request; the answer and the address are kept for the error
    // text.
    if (owner == SocketOwner::ThisUser) return CURL_PREREQFUNC_OK;
    transfer->refused_peer = owner;
    transfer->peer = std::string(peer_ip) + ":" + std::to_string(peer_port);
    return CURL_PREREQFUNC_ABORT;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    transfer->received += length;
    // Tested before the bytes are kept: with max_body 10, chunks of 6 and 5 make 11, and the
    // second is dropped whole. Exactly 10 still passes.
    if (transfer->received > transfer->request->max_body) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    // With an item size of 1, fwrite answers bytes. A short write then differs from length, which
    // libcurl takes as a write error.
    if (transfer->request->sink) return std::fwrite(data, 1, length, transfer->request->sink);
    transfer->body.append(data, length);
    return length;
}

}  // namespace

Outcome perform_with_curl(const Request& request) {
    std::string why;
    const CurlLibrary* lib = curl_library(why);
    if (!lib) return {std::nullopt, "could not start an HTTP request: " + why, false, std::nullopt};
    CURL* curl = lib->easy_init();
    if (!curl) return {std::nullopt, "could not start an HTTP request", false, std::nullopt};

    Transfer transfer{&request, {}, 0, false, std::nullopt, {}};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = lib->slist_append(headers, (name + ": " + value).c_str());

    char error[CURL_ERROR_SIZE] = {0};
    lib->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CURLOPT_CUSTOMREQUEST changes only the word sent; without NOBODY libcurl would wait for a
    // body that a HEAD answer never has.
    if (request.method == "HEAD") lib->easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.body) {
        // libcurl does not copy these bytes, so request must stay unchanged until easy_perform
        // returns. The explicit size lets a body contain zero bytes.
        lib->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    // Keeps libcurl from using signals for its timeouts, which would be unsound with several
    // threads.
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");  // the engine is never proxied
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    lib->easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
    lib->easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    CURLcode code = lib->easy_perform(curl);
    Outcome outcome;
    // A status such as 404 also lands here, as libcurl is not told to fail on it; callers must
    // look at response.status.
    if (code == CURLE_OK) {
        Response response;
        lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(transfer.body);
        outcome.response = std::move(response);
    } else if (transfer.too_large) {
        outcome.error = "answer too large";
    } else if (transfer.refused_peer) {
        outcome.error = refusal_text(*transfer.refused_peer, transfer.peer);
        outcome.other_users_program = transfer.refused_peer == SocketOwner::OtherUser;
    } else {
        outcome.error = error[0] ? error : lib->easy_strerror(code);
    }
    // Read after failures too, so an answer refused as too large can still report its announced
    // length. It must come before easy_cleanup, which frees the handle; -1 means the length is
    // unknown.
    curl_off_t length = -1;
    if (lib->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        outcome.length = static_cast<std::uint64_t>(length);
    lib->slist_free_all(headers);
    lib->easy_cleanup(curl);
    return outcome;
}

}  // namespace corvane::http
