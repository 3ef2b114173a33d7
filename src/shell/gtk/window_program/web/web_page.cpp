#include "shell/gtk/window_program/web/web_page.h"

#include <string_view>
#include <utility>

#include "base/app_names.h"
#include "base/origin.h"
#include "base/socket_owner.h"
#include "shell/gtk/window_program/web/lean_web_view.h"

namespace corvane::gtk {
namespace {

// Schemes a frame may load without a look at the origin here. A main-frame page of another
// origin is still stopped when its response arrives (subframes cannot be told apart earlier).
bool loads_in_view(std::string_view scheme) {
    for (std::string_view allowed : {"http", "https", BUILTIN_SCHEME, "about", "data", "blob"}) {
        if (scheme == allowed) return true;
    }
    return false;
}

std::string scheme_of(const char* uri) {
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    return scheme ? scheme : "";
}

}  // namespace

WebPage::WebPage(GtkWidget* window, WebKitWebContext* context, WebKitUserContentManager* content,
                 std::shared_ptr<PageBridge> bridge, Settings settings)
    : settings_(std::move(settings)), bridge_(std::move(bridge)) {
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    apply_lean_settings(webkit_web_view_get_settings(view_));
    release_memory_when_hidden(window, context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    bridge_->set_view(view_);
}

WebPage::~WebPage() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    bridge_->set_view(nullptr);
}

void WebPage::load(const std::string& url) {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void WebPage::focus() {
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::string WebPage::uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void WebPage::on_destroy(GtkWidget*, gpointer self) {
    auto* page = static_cast<WebPage*>(self);
    g_signal_handlers_disconnect_by_data(page->view_, page);
    page->view_ = nullptr;
    page->bridge_->set_view(nullptr);
}

void WebPage::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<WebPage*>(self)->settings_.state->set_url(uri ? std::optional<std::string>(uri) : std::nullopt);
}

void WebPage::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // Only a committed load changes what the page's scripts run as; a pending one does not.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* page = static_cast<WebPage*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    page->page_origin_ = origin_of(uri ? uri : "");
    // The setting also lets scripts read the clipboard, so only the app's own pages get it: their
    // copy button writes after an awaited command, when the click no longer counts as a gesture.
    bool own_page = page->page_origin_ == page->settings_.clipboard_origin;
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view), own_page);
}

gboolean WebPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* page = static_cast<WebPage*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return page->decide_navigation(decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return page->decide_navigation(decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return page->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

bool WebPage::decide_navigation(WebKitPolicyDecision* decision, bool new_window) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // While the engine is stopped another user's program may listen on its port: no request
    // goes there, with the studio's cookies, and nothing of it opens anywhere.
    if (!served_by_this_user(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    std::string scheme = scheme_of(uri);
    if (!new_window && loads_in_view(scheme)) return false;
    webkit_policy_decision_ignore(decision);
    // A new window never opens here; links to other programs open only on the user's click.
    if (uri && settings_.open_external && (new_window || webkit_navigation_action_is_user_gesture(action))) {
        settings_.open_external(uri);
    }
    return true;
}

bool WebPage::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
    bool listed = origin_listed(origin_of(uri ? uri : ""), settings_.navigable_origins);
    // Asked again as the page arrives: the port may have changed hands since the request.
    bool foreign = !served_by_this_user(uri ? uri : "");
    if (listed && !foreign) return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    if (uri && !foreign && settings_.open_external) settings_.open_external(uri);
    return true;
}

GtkWidget* WebPage::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // new-window requests were sent to the system's browser already
}

void WebPage::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    // A crashed page comes back instead of leaving a blank window; a page that crashes again
    // right away stays down.
    auto* page = static_cast<WebPage*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    gint64 now = g_get_monotonic_time();
    if (page->last_crash_ != 0 && now - page->last_crash_ < 10 * G_USEC_PER_SEC) return;
    page->last_crash_ = now;
    webkit_web_view_reload(view);
}

}  // namespace corvane::gtk
