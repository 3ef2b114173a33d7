#include "tray/no_host_notice.h"

namespace corvane::tray {

void tell_if_no_tray_host(App& app) {
    app.shell.check_tray_host(TRAY_HOST_WAIT, [&app](bool shown) {
        if (shown) return;
        app.pool.spawn([&app] {
            try {
                app.shell.notify(NO_HOST_TITLE, NO_HOST_BODY);
            } catch (...) {
                // The item may still show later; nothing else to tell.
            }
        });
    });
}

}  // namespace corvane::tray
