#include "tray/routing.h"

#include <chrono>
#include <thread>

#include "app/builtin_pages.h"
#include "base/app_names.h"
#include "base/origin.h"
#include "tray/engine_client.h"
#include "tray/studio_sign_in.h"

namespace corvane::tray {
namespace {

constexpr std::chrono::seconds HEALTH_LIMIT{2};

bool engine_answers(App& app) {
    return api_get(app.env, app.engine_base, "/api/health", HEALTH_LIMIT).has_value();
}

bool is_builtin_page(const std::string& url) {
    return url.starts_with(std::string(BUILTIN_SCHEME) + ":");
}

// A sign-in address is only sent to the window when it is a well-formed http address.
bool parses_as_url(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return url.size() > scheme_end + 3;
}

void route(App& app, const std::string& path) {
    if (!engine_answers(app)) {
        auto url = app.shell.window_url();
        bool on_builtin_page = app.shell.window_exists() && url && is_builtin_page(*url);
        if (!on_builtin_page) open_setup_now(app);
    } else if (auto signed_in = studio_url(app.env, app.engine_base, path); signed_in.ok()) {
        if (app.shell.window_exists() && parses_as_url(signed_in.value())) (void)navigate_main(app, signed_in.value());
    }
    app.shell.post([&app] { show_window(app); });
}

}  // namespace

// The window shows the app's own pages and the engine's studio, nothing else: an address from
// anywhere else (a sign-in answer of an engine gone strange) is refused before the window sees it.
std::optional<std::string> navigate_main(App& app, const std::string& url) {
    if (!origin_listed(origin_of(url), {BUILTIN_ORIGIN, app.engine_base})) {
        // Not the address itself: a sign-in address carries a one-time code.
        return std::string("the window cannot show that address: not one of the app's pages");
    }
    return app.shell.navigate(url);
}

bool shows_studio(const App& app, const std::string& url) {
    return url.starts_with(app.engine_base);
}

void show_window(App& app) {
    app.without_tray.quit_after_run = false;  // the window is back: the user decides again when to close
    app.shell.set_activation_policy(ActivationPolicy::Regular);
    if (!app.shell.window_exists()) return;
    app.shell.unminimize();
    app.shell.show();
    app.shell.focus();
}

void open_setup_now(App& app) {
    if (app.shell.window_exists()) (void)navigate_main(app, SETUP_PAGE_URL);
}

void open_main_at(App& app, std::string path) {
    std::thread([&app, path = std::move(path)] { route(app, path); }).detach();
}

void reopen(App& app) {
    auto url = app.shell.window_url();
    if (!app.shell.window_exists() || !url || !shows_studio(app, *url)) {
        open_main_at(app, "/");
        return;
    }
    std::thread([&app] {
        if (engine_answers(app))
            app.shell.post([&app] { show_window(app); });
        else
            open_main_at(app, "/");
    }).detach();
}

void open_studio(App& app, const std::optional<std::string>& path, const ReplyPtr& reply) {
    app.pool.spawn([&app, path = path.value_or("/"), reply] {
        auto signed_in = studio_url(app.env, app.engine_base, path);
        if (!signed_in.ok()) return reply->fail(signed_in.error());
        if (!app.shell.window_exists()) return reply->fail("no window");
        if (!parses_as_url(signed_in.value())) return reply->fail("relative URL without a base");
        if (auto error = navigate_main(app, signed_in.value())) return reply->fail(*error);
        reply->ok(nullptr);
    });
}

}  // namespace corvane::tray
