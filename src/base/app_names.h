#pragma once
// Names of the app that several layers share: its identifier (the desktop's application id, the
// launcher's and the login item's name) and the address of its built-in pages.
namespace corvane {

inline constexpr const char* APP_IDENTIFIER = "app.corvane.engine";
inline constexpr const char* BUILTIN_SCHEME = "corvane";
inline constexpr const char* BUILTIN_ORIGIN = "corvane://localhost";

}  // namespace corvane
