#include "tray/no_host_notice.h"

#include <mutex>

namespace corvane::tray {
namespace {

void show_notice(App& app) {
    std::lock_guard lock(app.without_tray.notice);
    if (app.without_tray.host_came) return;  // a host came while the notice waited its turn
    try {
        app.shell.notify_tagged(NO_HOST_TAG, tr(NO_HOST_TITLE), tr(NO_HOST_BODY));
        app.without_tray.notice_shown = true;
    } catch (...) {
        // The item may still show later; nothing else to tell.
    }
}

}  // namespace

void tell_if_no_tray_host(App& app) {
    app.shell.check_tray_host(TRAY_HOST_WAIT, [&app](bool shown) {
        if (shown) return;
        app.pool.spawn([&app] { show_notice(app); });
    });
}

void withdraw_no_host_notice(App& app) {
    app.without_tray.host_came = true;
    app.pool.spawn([&app] {
        std::lock_guard lock(app.without_tray.notice);
        if (!app.without_tray.notice_shown) return;
        app.without_tray.notice_shown = false;
        try {
            app.shell.withdraw_notification(NO_HOST_TAG);
        } catch (...) {
            // The notice stays until the user dismisses it.
        }
    });
}

}  // namespace corvane::tray
