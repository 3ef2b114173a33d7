#include "tray/no_host_notice.h"

namespace corvane::tray {

// Both run on the main thread, so a host that came first keeps the notice from showing, and the
// shell keeps a withdrawal behind the notice it takes back.
void tell_if_no_tray_host(App& app) {
    app.shell.check_tray_host(TRAY_HOST_WAIT, [&app](bool shown) {
        if (shown || app.without_tray.host_came) return;
        try {
            app.shell.notify_tagged(NO_HOST_TAG, tr(NO_HOST_TITLE), tr(NO_HOST_BODY));
            app.without_tray.notice_shown = true;
        } catch (...) {
            // The item may still show later; nothing else to tell.
        }
    });
}

void withdraw_no_host_notice(App& app) {
    app.without_tray.host_came = true;
    if (!app.without_tray.notice_shown) return;
    app.without_tray.notice_shown = false;
    try {
        app.shell.withdraw_notification(NO_HOST_TAG);
    } catch (...) {
        // The notice stays until the user dismisses it.
    }
}

}  // namespace corvane::tray
