#pragma once
// The page side of the bridge. The relay lives in an isolated script world of the top frame and
// alone can reach the native message handler; the shim gives the page `window.corvane` and talks
// to the relay through DOM events that carry JSON text.
namespace corvane::gtk {

inline constexpr const char* BRIDGE_WORLD = "corvane-bridge";
inline constexpr const char* BRIDGE_HANDLER = "corvane";

extern const char* const BRIDGE_RELAY_SCRIPT;
extern const char* const BRIDGE_SHIM_SCRIPT;

}  // namespace corvane::gtk
