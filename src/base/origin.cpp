/*
 * Reduces an address to its origin (scheme, host and port) in one normal form, so that origins can
 * be compared as plain text. parse_origin cuts the address apart and refuses it if a part fails
 * its check; origin_of writes the result back, or "null" when there is none. origin_listed
 * compares exact text, so both sides need that normal form.
 */
#include "base/origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace corvane {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !is_alpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_host_name(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// Takes the address without its brackets. The 45 characters allowed are the longest form, one that
// ends in a dotted IPv4 part.
bool valid_ipv6(std::string_view address) {
    if (address.empty() || address.size() > 45) return false;
    bool plain = std::all_of(address.begin(), address.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (!plain) return false;  // no zone, and no byte the C string below would cut at
    unsigned char bytes[16];
    return inet_pton(AF_INET6, std::string(address).c_str(), bytes) == 1;
}

int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
}

// "" means no port written; nothing means one that is not a decimal number up to 65535.
std::optional<int> read_port(std::string_view text) {
    if (text.empty()) return -1;
    // At most five digits, so the number cannot overflow the int and from_chars cannot fail;
    // "00080" reads as 80, "65536" is refused below.
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<Origin> parse_origin(std::string_view uri) {
    auto scheme_end = uri.find(':');
    if (scheme_end == std::string_view::npos || uri.substr(scheme_end, 3) != "://") return std::nullopt;
    std::string_view scheme = uri.substr(0, scheme_end);
    if (!valid_scheme(scheme)) return std::nullopt;
    std::string_view authority = uri.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port_text = rest.substr(1);
        if (!valid_ipv6(host)) return std::nullopt;
    } else {
        if (auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
        if (!valid_host_name(host)) return std::nullopt;
    }
    auto port = read_port(port_text);
    if (!port) return std::nullopt;

    Origin origin{lower(scheme), lower(host), *port};
    // Still -1 when the scheme is neither http nor https and no port was written.
    if (origin.port == -1) origin.port = default_port(origin.scheme);
    return origin;
}

std::string origin_of(std::string_view uri) {
    auto origin = parse_origin(uri);
    if (!origin) return "null";
    // Only an IPv6 host can hold a colon here, since valid_host_name refuses it; parse_origin took
    // the brackets off, so they go back on.
    bool bracketed = origin->host.find(':') != std::string::npos;
    std::string text = origin->scheme + "://" + (bracketed ? "[" + origin->host + "]" : origin->host);
    if (origin->port != -1 && origin->port != default_port(origin->scheme)) text += ":" + std::to_string(origin->port);
    return text;
}

bool is_web_origin(std::string_view origin) {
    return origin.starts_with("http://") || origin.starts_with("https://");
}

bool origin_listed(std::string_view origin, const std::vector<std::string>& origins) {
    // "null" stands for every address that could not be parsed, so it never matches, even if the
    // list contains it.
    return origin != "null" && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace corvane
