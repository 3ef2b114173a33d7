#pragma once
// The origin of an address: its scheme, host and port. It decides which pages may call the app's
// commands, which pages the window shows and where a request may carry the engine token.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct Origin {
    std::string scheme;  // lower-case
    std::string host;    // lower-case; an IPv6 address without its brackets
    int port = -1;       // as written, else the scheme's default (80, 443); -1 when it has none
};

// Reads only what comes before the address's path, query or fragment, and reads it strictly: a
// scheme, "://", an optional user part that ends at the last "@", a host name of letters, digits,
// "-", ".", "_" and "~" or a bracketed IPv6 address, and an optional decimal port up to 65535.
// Nothing otherwise. The rest of the address (a sign-in code placed exactly as the engine sent
// it, "%" and all) is not this reader's to refuse.
std::optional<Origin> parse_origin(std::string_view uri);

// "scheme://host[:port]", the port only when it is not the scheme's default; "null" when the
// address has no origin (about:blank, data:, file:///, text that is no address).
std::string origin_of(std::string_view uri);

// Whether `origin` (as origin_of gives it) is an http or https origin.
bool is_web_origin(std::string_view origin);

// Whether `origin` is one of `origins`; "null" never is.
bool origin_listed(std::string_view origin, const std::vector<std::string>& origins);

}  // namespace corvane
