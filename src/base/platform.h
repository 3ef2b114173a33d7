#pragma once
// The system the app is built for, decided at compile time in this one place.
namespace corvane::platform {

#if defined(__APPLE__)
inline constexpr const char* NAME = "macos";
#else
inline constexpr const char* NAME = "linux";
#endif

}  // namespace corvane::platform
