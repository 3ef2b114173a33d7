#pragma once
// What differs in name and wording between the systems the app is built for, decided at compile
// time in this one place: texts elsewhere use these rather than a word of their own.
namespace corvane::platform {

#if defined(__APPLE__)
inline constexpr const char* NAME = "macos";
inline constexpr const char* THIS_COMPUTER = "this Mac";
inline constexpr const char* TRAY_PLACE = "the menu bar";
#else
inline constexpr const char* NAME = "linux";
inline constexpr const char* THIS_COMPUTER = "this computer";
inline constexpr const char* TRAY_PLACE = "the system tray";
#endif

}  // namespace corvane::platform
