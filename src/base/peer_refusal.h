#pragma once
// What a request to a loopback peer that is not this user's program says (base/http.h).
#include <string>
#include <string_view>

#include "base/socket_owner.h"

namespace corvane::http {

// `peer` as "127.0.0.1:8765".
inline std::string refusal_text(SocketOwner owner, std::string_view peer) {
    std::string where(peer);
    if (owner == SocketOwner::OtherUser)
        return "another user's program listens on " + where + "; nothing was sent to it";
    return "cannot tell whose program listens on " + where + "; nothing was sent to it";
}

}  // namespace corvane::http
