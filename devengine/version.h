#pragma once
// The stand-in engine's version. The archive's manifest takes it from the binary (--version),
// so the two never disagree.

namespace corvane::devengine {

inline constexpr const char* ENGINE_VERSION = "0.9.2";

}  // namespace corvane::devengine
