#pragma once
// The web view of the main window: what it may load, what opens in the system's browser, and a
// page that comes back after its process crashed.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/gtk/window_program/web/page_bridge.h"
#include "shell/gtk/window_program/web_side.h"

namespace corvane::gtk {

class WebPage final : public PageView {
public:
    // Adds the view to `window`, made with `context` and `content` (whose bridge is `bridge`).
    WebPage(GtkWidget* window, WebKitWebContext* context, WebKitUserContentManager* content,
            std::shared_ptr<PageBridge> bridge, Settings settings);
    ~WebPage() override;
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    void load(const std::string& url) override;
    void focus() override;
    std::string page_origin() const override { return page_origin_; }
    std::string uri() const override;

private:
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    bool decide_navigation(WebKitPolicyDecision* decision, bool new_window);
    bool decide_response(WebKitResponsePolicyDecision* decision);

    Settings settings_;
    std::shared_ptr<PageBridge> bridge_;
    WebKitWebView* view_ = nullptr;  // null once the window destroyed it
    std::string page_origin_ = "null";
    gint64 last_crash_ = 0;
};

}  // namespace corvane::gtk
