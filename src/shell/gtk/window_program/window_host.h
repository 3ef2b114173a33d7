#pragma once
// The window program (Contents/MacOS/corvane-window): the app's main window with its web view
// and page bridge, in a process of its own, so that WebKit and its libraries cost the app
// nothing while the window is not wanted. It does what the app asks over the channel it is
// started with (see window_messages.h), on its main thread. It decides nothing about the page's
// calls: the page bridge hands each on to the app under the bridge's id, with the origin the
// window shows, and the app's answer goes back to the page as the app wrote it. The page's
// built-in files come from the app too. It ends when the channel ends.
namespace corvane::gtk {

// argv: --channel-fd=N --application-id=ID --program-name=NAME. Answers the exit code.
int run_window_host(int argc, char** argv);

}  // namespace corvane::gtk
