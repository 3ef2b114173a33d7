// Engine answers: the health body as the status line reads it, and the sign-in answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tray/status_line.h"
#include "tray/status_poller.h"
#include "tray/studio_sign_in.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto health = nlohmann::json::parse(body, nullptr, false);
    std::optional<nlohmann::json> answer;
    // A body that is not JSON is passed on as no answer at all, so status_text is tried with an
    // empty optional too.
    if (!health.is_discarded()) answer = health;
    auto reason = size % 2 == 0 ? corvane::PauseReason::Manual : corvane::PauseReason::None;
    auto text = corvane::tray::status_text(answer, reason);
    if (text.rfind("Corvane: ", 0) != 0) __builtin_trap();

    // The first byte picks an even status from 100 to 610, for example 50 gives 200; empty input
    // uses 200. The same byte also starts the body.
    long status = size > 0 ? 100 + data[0] * 2 : 200;
    auto code = corvane::tray::sign_in_code(status, body);
    if (!code.ok() && code.error().empty()) __builtin_trap();
    return 0;
}
