#pragma once
// The version the bundle's programs were built as. The app and its window program say it to each
// other: a window program of another version (the bundle was replaced under a running app) shows
// no window for this app.
namespace corvane::gtk {

const char* program_version();

}  // namespace corvane::gtk
