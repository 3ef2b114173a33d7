// WebKit's side of the window program, made the first time a page is wanted.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/window_program/web/builtin_scheme.h"
#include "shell/gtk/window_program/web/gl_driver.h"
#include "shell/gtk/window_program/web/lean_web_view.h"
#include "shell/gtk/window_program/web/page_bridge.h"
#include "shell/gtk/window_program/web/web_page.h"
#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {
namespace {

// Cookies and storage of the pages live in the app's own folders.
WebKitWebContext* make_web_context(const WebSide::Settings& settings) {
    std::string data = std::string(g_get_user_data_dir()) + "/" + settings.identifier + "/webview";
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + settings.identifier + "/webview";
    WebKitMemoryPressureSettings* pressure = lean_memory_pressure_settings();
    // The network process takes its memory limits from this static call, the web processes from
    // the context's property below. It has to come before the data manager is made, as one that
    // exists already may keep its old limits.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", storage,
                                                    "memory-pressure-settings", pressure, nullptr));
    // The context holds its own reference to the storage and its own copy of the limits, so both
    // are given up here.
    g_object_unref(storage);
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    // Before the first web process starts. WebKit binds what the process needs itself: its own
    // files, the libraries, the display, and the data folders above.
    if (settings.sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    register_builtin_scheme(context, settings.fetch_asset, settings.content_security_policy);
    return context;
}

class WebKitSide final : public WebSide {
public:
    // The members are built in the order they are declared below. The bridge is attached before
    // make_view can run, so its scripts are in the content manager before a page loads.
    explicit WebKitSide(const Settings& settings)
        : context_(make_web_context(settings)),
          content_(webkit_user_content_manager_new()),
          bridge_(PageBridge::create(settings.main, {settings.window, settings.relay, settings.page_origin})) {
        bridge_->attach(content_);
    }

    // Detaching comes first, while the content manager is still held. WebSideSource::release has
    // called detach by then too, so it has to bear a second call.
    ~WebKitSide() override {
        bridge_->detach();
        g_object_unref(content_);
        g_object_unref(context_);
    }

    WebKitSide(const WebKitSide&) = delete;
    WebKitSide& operator=(const WebKitSide&) = delete;

    // The views share one bridge, which talks to one view at a time: WebPage sets its view there
    // when it is made and clears it when it goes. So an old page has to go before the next is
    // made, or its end would cut off the new one.
    std::unique_ptr<PageView> make_view(GtkWidget* window, PageView::Settings settings) override {
        return std::make_unique<WebPage>(window, context_, content_, bridge_, std::move(settings));
    }

    void emit_item(std::string item) override { bridge_->emit_item(std::move(item)); }

    void answer(std::uint64_t id, std::string answer) override { bridge_->answer(id, std::move(answer)); }

    void detach() override { bridge_->detach(); }

private:
    WebKitWebContext* context_;
    WebKitUserContentManager* content_;
    std::shared_ptr<PageBridge> bridge_;
};

}  // namespace

std::unique_ptr<WebSide> make_web_side(const WebSide::Settings& settings) {
    return std::make_unique<WebKitSide>(settings);
}

}  // namespace corvane::gtk
