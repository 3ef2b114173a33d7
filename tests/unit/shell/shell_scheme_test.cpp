// The built-in pages as the web view receives them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/window_program/web/builtin_scheme.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

// Turns the default main context until `done` or the limit.
bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Loaded {
    bool finished = false;
    unsigned status = 0;
    std::string mime;
    std::string body;
};

Loaded load(WebKitWebView* view, const std::string& url) {
    Loaded loaded;
    gulong handler =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) static_cast<Loaded*>(data)->finished = true;
                         }),
                         &loaded);
    webkit_web_view_load_uri(view, url.c_str());
    bool finished = spin([&] { return loaded.finished; });
    g_signal_handler_disconnect(view, handler);
    if (!finished) return loaded;

    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    loaded.status = webkit_uri_response_get_status_code(response);
    loaded.mime = webkit_uri_response_get_mime_type(response);
    bool got_body = false;
    webkit_web_resource_get_data(
        resource, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::pair<Loaded*, bool*>> out(static_cast<std::pair<Loaded*, bool*>*>(data));
            gsize size = 0;
            guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &size, nullptr);
            if (bytes) out->first->body.assign(reinterpret_cast<char*>(bytes), size);
            g_free(bytes);
            *out->second = true;
        },
        new std::pair<Loaded*, bool*>(&loaded, &got_body));
    spin([&] { return got_body; });
    return loaded;
}

std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                gchar* text = jsc_value_to_string(value);
                out->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    spin([&] { return outcome.done; });
    return outcome.text;
}

TEST(BuiltinScheme, ServesPagesUnderTheContentPolicyAndAnswers404Otherwise) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The inline script is what the policy header keeps out; the page's own file runs.
    const std::string page =
        "<!doctype html><title>setup</title><script>document.title = 'inline ran';</script>"
        "<script src=\"own.js\"></script><p>grüße</p>";
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    std::vector<std::string> asked;
    gtk::register_builtin_scheme(
        context,
        // Answered in a later pass of the loop, as the window process's files come from the app.
        [&](const std::string& path, std::function<void(std::optional<BuiltinAsset>)> done) {
            asked.emplace_back(path);
            std::optional<BuiltinAsset> asset;
            if (path == "index.html") asset = BuiltinAsset{page, "text/html; charset=utf-8"};
            if (path == "own.js") asset = BuiltinAsset{"window.ownRan = true;", "text/javascript; charset=utf-8"};
            auto* later = new std::function<void()>([done, asset] { done(asset); });
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                later, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        },
        TEST_CSP);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)));

    struct Case {
        std::string url;
        unsigned status;
        std::string mime;
        std::string body;
    };
    const Case cases[] = {
        {"corvane://localhost/index.html", 200, "text/html", page},
        {"corvane://localhost/missing.js", 404, "text/plain", "not found"},
        {"corvane://elsewhere/index.html", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        Loaded loaded = load(view, c.url);
        ASSERT_TRUE(loaded.finished) << c.url;
        EXPECT_EQ(loaded.status, c.status) << c.url;
        EXPECT_EQ(loaded.mime, c.mime) << c.url;
        EXPECT_EQ(loaded.body, c.body) << c.url;
    }
    // Only the built-in host is looked up, by its path without the leading slash.
    EXPECT_EQ(asked, (std::vector<std::string>{"index.html", "own.js", "missing.js"}));

    ASSERT_TRUE(load(view, "corvane://localhost/index.html").finished);
    EXPECT_EQ(evaluate(view, "JSON.stringify({ title: document.title, own: window.ownRan === true })"),
              R"({"title":"setup","own":true})");
    g_object_unref(view);
    g_object_unref(context);
}

}  // namespace
}  // namespace corvane::testing
