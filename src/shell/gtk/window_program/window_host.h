#pragma once
// The window program (Contents/MacOS/corvane-window): the app's main window with its web view
// and page bridge, in a process of its own, so that WebKit and its libraries cost the app
// nothing while the window is not wanted. It does what the app asks over the channel it is
// started with (see window_protocol.h): the page's calls, with the origin seen here, and its
// built-in files go to the app, which answers them. It ends when the channel ends.
namespace corvane::gtk {

// argv: --channel-fd=N --application-id=ID --program-name=NAME. Answers the exit code.
int run_window_host(int argc, char** argv);

}  // namespace corvane::gtk
