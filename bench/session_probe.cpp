// Helpers for the whole-process benchmarks, on a D-Bus session and an X display:
//   session_probe watcher                  a tray host's StatusNotifierWatcher; prints
//                                          "registered <service> <unix µs>" for each item
//   session_probe latency SECONDS          times D-Bus calls that the tray item's menu answers on
//                                          the app's main thread, and the same calls to an idle
//                                          service (the watcher) as the reference
//   session_probe hang-notifications       a notification service that never answers
//   session_probe hang-http PORT           a server on 127.0.0.1:PORT that accepts and never answers
//   session_probe close-window TITLE [PID] asks each window titled TITLE to close, as a window
//                                          manager's close button does
//   session_probe click-menu LABEL         chooses the tray item's menu entry LABEL, as a tray host
//                                          does; prints "clicked <unix µs>"
//   session_probe wait-painted TITLE S [PID]
//                                          waits at most S seconds until a window titled TITLE shows
//                                          a painted page (many colours, not an empty background);
//                                          prints "painted <unix µs>"
// With PID, only windows of that process or of one of its descendants count (their _NET_WM_PID):
// the app's window belongs to its window program, a child of the app.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Serves as the bus name and as the interface name, which are the same for this service.
const char* const WATCHER_NAME = "org.kde.StatusNotifierWatcher";
const char* const WATCHER_PATH = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description and rejects unknown methods or wrong
// argument types itself, so the handlers see just what is declared here.
const char* const WATCHER_XML = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)XML";

const char* const NOTIFICATIONS_XML = R"XML(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
</interface></node>)XML";

// Nothing here quits the loop: the watcher and the two hanging services run until the process is
// ended.
GMainLoop* loop = nullptr;
// Kept in order of registration, which tray_menu relies on when it takes the last one as the
// newest. Touched from main loop callbacks alone, so it needs no lock.
std::vector<std::string> items;  // "<unique name><object path>"

// Ends the process, so callers go on without checking again. The error may be null, as for a
// display that does not open.
void fail(const char* what, GError* error) {
    std::fprintf(stderr, "session_probe: %s: %s\n", what, error ? error->message : "failed");
    std::exit(1);
}

// ---- watcher -----------------------------------------------------------------------------

void item_vanished(GDBusConnection* connection, const char* name, gpointer) {
    auto gone =
        std::remove_if(items.begin(), items.end(), [&](const std::string& item) { return item.starts_with(name); });
    for (auto it = gone; it != items.end(); ++it)
        g_dbus_connection_emit_signal(connection, nullptr, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                      g_variant_new("(s)", it->c_str()), nullptr);
    items.erase(gone, items.end());
}

void watcher_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    // RegisterStatusNotifierHost needs no work, as the watcher reports a host in any case; it goes
    // straight to the empty reply.
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        // "&s" borrows the string from the parameters, so it is not freed here.
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's connection) or a bus name.
        std::string item =
            service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
        // The text joins bus name and object path: sender ":1.42" with "/menu/item" is stored as
        // ":1.42/menu/item", and service "org.example.App" as
        // "org.example.App/StatusNotifierItem". tray_menu splits it again at the first slash.
        items.push_back(item);
        // Wall-clock time, so that a script can compare it with a time taken in another process.
        // The flush matters because stdout into a pipe is buffered and this process does not end
        // by itself.
        std::printf("registered %s %lld\n", item.c_str(), static_cast<long long>(g_get_real_time()));
        std::fflush(stdout);
        // The watch is on the caller's connection, so an item whose process dies without a word is
        // noticed too.
        g_bus_watch_name_on_connection(connection, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, item_vanished,
                                       nullptr, nullptr);
        g_dbus_connection_emit_signal(connection, nullptr, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", item.c_str()), nullptr);
    }
    // Sent for both methods; without it the caller would wait until its own timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                           gpointer) {
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        // Giving the type up front makes an empty list a valid empty array rather than a value of
        // unknown type.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    // ProtocolVersion is the one declared property left at this point.
    return g_variant_new_int32(0);
}

void export_object(GDBusConnection* connection, const char* xml, const char* path, GDBusInterfaceMethodCallFunc call,
                   GDBusInterfaceGetPropertyFunc property) {
    // The interface description passed to GDBus belongs to its node, so the nodes are held for the
    // life of the process.
    static std::vector<GDBusNodeInfo*> kept;
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) fail("interface", error);
    kept.push_back(node);
    static GDBusInterfaceVTable tables[4];
    static int used = 0;
    // Each call takes the next of four slots, so at most four objects can be exported; the
    // commands here export one each. Static storage starts zeroed, which leaves the property
    // setter null.
    GDBusInterfaceVTable* table = &tables[used++];
    table->method_call = call;
    // May be null when the interface declares no properties, as with the notification service.
    table->get_property = property;
    if (!g_dbus_connection_register_object(connection, path, node->interfaces[0], table, nullptr, nullptr, &error))
        fail("register object", error);
}

// Asks the bus daemon directly and waits for its answer, so when this returns the name is held.
// With the do-not-queue flag a name that has an owner is refused at once, instead of putting this
// process in line for it.
void own_name(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name, 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!answer) fail("request name", error);
    guint32 result = 0;
    g_variant_get(answer, "(u)", &result);
    g_variant_unref(answer);
    // 1 means this connection is now the primary owner; a name held by another connection answers
    // 3.
    if (result != 1) {
        std::fprintf(stderr, "session_probe: %s is taken\n", name);
        std::exit(1);
    }
}

// The connection is GDBus's shared one for the process. It normally has exit-on-close set, so a
// service running its loop ends when the session bus goes away.
GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) fail("session bus", error);
    return connection;
}

int run_watcher() {
    GDBusConnection* connection = session_bus();
    // Exported before the name is taken, so a client that reacts to the name's appearance finds
    // the object already there. The ready line comes last for the same reason: a script may start
    // the app once it reads it.
    export_object(connection, WATCHER_XML, WATCHER_PATH, watcher_call, watcher_property);
    own_name(connection, WATCHER_NAME);
    std::printf("watcher ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}

// ---- latency ------------------------------------------------------------------------------

GVariant* call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
    // Returns a reply the caller must unref; a call that fails or takes longer than 10 000 ms ends
    // the program, so callers need no null check. A null reply type accepts any reply.
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
                                                   reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!answer) fail(method, error);
    return answer;
}

GVariant* property(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                   const char* property_name) {
    // Properties.Get wraps its answer in a variant. The value taken out carries its own reference,
    // so it outlives the reply and the caller releases it.
    GVariant* answer = call(connection, name, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface, property_name), "(v)");
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    return value;
}

// Collects one time per call in milliseconds; print sorts them in place, so the order of the calls
// is lost after it.
struct Latencies {
    std::vector<double> ms;
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        // Picks the value at a fraction of the sorted list. With 200 calls, 0.5 gives index 100
        // and 0.99 gives index 198, the second slowest. The cap keeps the index inside the list,
        // and no calls at all print as 0.
        auto at = [&](double q) {
            return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
        };
        long over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 20; });
        std::printf("%s: %zu calls, median %.2f ms, p99 %.2f ms, worst %.2f ms, %ld above 20 ms\n", what, ms.size(),
                    at(0.5), at(0.99), ms.empty() ? 0 : ms.back(), over);
    }
};

double timed_ms(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                const char* method, GVariant* parameters) {
    // The arguments are already built when the clock starts, so the time covers the round trip
    // through the bus daemon and the service's answer. The monotonic clock is not moved by changes
    // to the system time.
    gint64 start = g_get_monotonic_time();
    g_variant_unref(call(connection, name, path, interface, method, parameters, nullptr));
    return (g_get_monotonic_time() - start) / 1000.0;
}

// The tray item's menu: the last registered item's bus name and menu path.
std::pair<std::string, std::string> tray_menu(GDBusConnection* connection) {
    GVariant* registered =
        property(connection, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisteredStatusNotifierItems");
    gsize count = 0;
    // Returns a new array whose strings still belong to the variant. So only the array is freed,
    // and the chosen item is copied into a std::string before the variant is released.
    const char** list = g_variant_get_strv(registered, &count);
    if (count == 0) {
        std::fprintf(stderr, "session_probe: no tray item is registered\n");
        std::exit(1);
    }
    std::string item = list[count - 1];
    g_free(list);
    g_variant_unref(registered);
    // Bus names hold no slash, so the first one starts the object path: ":1.42/menu/item" gives
    // ":1.42" and "/menu/item".
    std::size_t slash = item.find('/');
    std::string name = item.substr(0, slash), path = item.substr(slash);
    GVariant* menu = property(connection, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Menu");
    // The string is borrowed from the variant, hence the copy before the unref.
    std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    return {name, menu_path};
}

int run_latency(double seconds) {
    GDBusConnection* connection = session_bus();
    // Looked up once, before the timed loop; an item registered later is not picked up during the
    // run.
    auto [name, menu_path] = tray_menu(connection);

    Latencies app, reference;
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // The two calls take turns, so app and reference are measured under the same load. The
    // deadline is checked before each pair, so the last pair may end after it; zero seconds makes
    // no calls and prints zeros.
    while (g_get_monotonic_time() < end) {
        // Asks for the whole menu: parent 0 is the root, depth -1 sets no limit, and an empty list
        // of names means all properties.
        app.ms.push_back(timed_ms(connection, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
        reference.ms.push_back(timed_ms(connection, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", WATCHER_NAME, "ProtocolVersion")));
        // A 10 ms pause between pairs, so the probe samples the main thread rather than keeping it
        // busy.
        g_usleep(10000);
    }
    app.print("app menu (GetLayout)");
    reference.print("reference: idle service (watcher)");
    return 0;
}

// The id of the entry labelled `label` in a menu layout (ia{sv}av), or -1.
int entry_id(GVariant* layout, const char* label) {
    // Searches depth first, an entry before its children, and stops at the first match. The label
    // must match exactly, including any mnemonic underscore: "Quit" does not find "_Quit".
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    const char* own = nullptr;
    // The label is borrowed from the properties, so it is compared before they are released. Id 0
    // is a valid answer, the root, which is why "none" is -1.
    int found = g_variant_lookup(properties, "label", "&s", &own) && std::strcmp(own, label) == 0 ? id : -1;
    for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_child_value(children, i);
        // Each child is a variant holding another (ia{sv}av), so it is unwrapped once more before
        // the recursion.
        GVariant* inner = g_variant_get_variant(child);
        found = entry_id(inner, label);
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

int run_click_menu(const char* label) {
    GDBusConnection* connection = session_bus();
    auto [name, menu_path] = tray_menu(connection);
    GVariant* answer = call(connection, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    guint32 revision = 0;
    GVariant* layout = nullptr;
    // The revision is read because the reply's tuple contains it; nothing here uses it. The layout
    // gets its own reference, released after the search.
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &layout);
    int id = entry_id(layout, label);
    g_variant_unref(layout);
    g_variant_unref(answer);
    if (id < 0) {
        std::fprintf(stderr, "session_probe: the menu has no entry \"%s\"\n", label);
        return 1;
    }
    // Printed before the event is sent, so a time measured from it includes the delivery and the
    // app's handling of the click.
    std::printf("clicked %lld\n", static_cast<long long>(g_get_real_time()));
    std::fflush(stdout);
    // The event carries the entry's id, an unused integer as its data and 0 as its timestamp. The
    // call waits for the app's reply, so an app that does not answer within 10 s makes the command
    // fail.
    g_variant_unref(call(connection, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr));
    return 0;
}

// ---- services that hang -------------------------------------------------------------------

void never_answer(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
    // The handler itself returns at once, so the loop keeps running: further calls are taken and
    // reported as well, and each caller is left waiting for its own timeout.
    std::printf("call %s %lld\n", method, static_cast<long long>(g_get_real_time()));
    std::fflush(stdout);
    g_object_ref(invocation);  // kept, never answered
}

int run_hang_notifications() {
    GDBusConnection* connection = session_bus();
    export_object(connection, NOTIFICATIONS_XML, "/org/freedesktop/Notifications", never_answer, nullptr);
    // Fails if a real notification service already holds the name, because the app's calls would
    // then go to that one.
    own_name(connection, "org.freedesktop.Notifications");
    std::printf("notifications ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}

gboolean keep_connection(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    // The service drops its reference after this handler, and the socket would close with the last
    // one; the client would then see an end of stream instead of silence.
    g_object_ref(connection);  // held open, never answered
    std::printf("connection %lld\n", static_cast<long long>(g_get_real_time()));
    std::fflush(stdout);
    // Marks the connection as handled, so no other handler is run for it.
    return TRUE;
}

int run_hang_http(int port) {
    GSocketService* service = g_socket_service_new();
    // Binds to loopback alone, so other machines cannot connect.
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                       nullptr, nullptr, &error))
        fail("listen", error);
    // Connections are accepted by the main loop, which is not running yet, so connecting the
    // handler after adding the address misses none.
    g_signal_connect(service, "incoming", G_CALLBACK(keep_connection), nullptr);
    g_socket_service_start(service);
    std::printf("listening\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}

// ---- windows ------------------------------------------------------------------------------

// The process a window belongs to (_NET_WM_PID), or 0.
long window_pid(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    // Xlib hands out 32-bit properties as an array of long, so on a 64-bit system the value is
    // read as 8 bytes, not 4. A missing property or one of another type or size leaves the pid at
    // 0.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    // Data can come back even when the checks above fail, so it is freed apart from them.
    if (data) XFree(data);
    return pid;
}

// Reads the fields after the last parenthesis: "4242 (my (odd) app) S 4100" gives state S and
// parent 4100. A process that has gone gives an empty line and so 0, which ends the walk in
// owned_by.
long parent_pid(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');  // the name may hold spaces and parentheses
    if (close == std::string::npos) return 0;
    char state = 0;
    long parent = 0;
    return std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 ? parent : 0;
}

// Whether the window belongs to `owner` or one of its descendants; any window when owner is 0.
bool owned_by(Display* display, Window window, long owner) {
    if (owner == 0) return true;
    // Climbs from the window's process towards the root. With owner 300, a window of process 310
    // whose parent is 300 matches at the second step. A window without a pid starts at 0 and so
    // belongs to no given owner.
    for (long pid = window_pid(display, window); pid > 1; pid = parent_pid(pid))
        if (pid == owner) return true;
    return false;
}

void close_titled(Display* display, Window window, const char* title, long owner, int& closed) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        if (std::strcmp(name, title) == 0 && owned_by(display, window, owner)) {
            // The zeroed event is filled in as the WM_DELETE_WINDOW message of the window manager
            // protocol. It is a request: the program decides what to do with it, so the count is
            // of requests sent, not of windows gone.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            // With an empty event mask the server delivers the event to the client that created
            // the window, whatever events that client selected.
            XSendEvent(display, window, False, NoEventMask, &event);
            ++closed;
        }
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    // The whole tree is walked because a window manager may put a titled window inside a frame of
    // its own, so it need not be a direct child of the root.
    for (unsigned i = 0; i < count; ++i) close_titled(display, children[i], title, owner, closed);
    if (children) XFree(children);
}

int run_close_window(const char* title, long owner) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("open display", nullptr);
    int closed = 0;
    close_titled(display, DefaultRootWindow(display), title, owner, closed);
    // Waits until the server has processed the requests sent so far.
    XSync(display, False);
    XCloseDisplay(display);
    std::printf("closed %d\n", closed);
    // No match exits with 1, so a script can tell that there was nothing to close.
    return closed > 0 ? 0 : 1;
}

Window find_titled(Display* display, Window window, const char* title, long owner) {
    char* name = nullptr;
    bool match =
        XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0 && owned_by(display, window, owner);
    if (name) XFree(name);
    XWindowAttributes attributes{};
    // Viewable means that the window and all its ancestors are mapped. A hidden window with the
    // right title is passed over and the search goes on, here among its children.
    if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        return window;
    Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    // Stops at the first match, in the stacking order XQueryTree reports, bottom window first.
    for (unsigned i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title, owner);
    if (children) XFree(children);
    return found;
}

// A page has text and edges, so far more colours than an empty window or a blank view.
bool painted(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // A window that goes away before the grab ends up here as "not painted", provided that
    // ignore_x_error is installed.
    if (!image) return false;
    std::vector<unsigned long> colours;
    // Looks at every third pixel of every third row and stops at the sixteenth distinct colour. A
    // painted page therefore ends early, while a blank one of 1320 by 860 costs the full 440 × 287
    // = 126 280 samples.
    for (int y = 0; y < attributes.height && colours.size() < 16; y += 3) {
        for (int x = 0; x < attributes.width && colours.size() < 16; x += 3) {
            unsigned long pixel = XGetPixel(image, x, y);
            if (std::find(colours.begin(), colours.end(), pixel) == colours.end()) colours.push_back(pixel);
        }
    }
    XDestroyImage(image);
    return colours.size() >= 16;
}

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;  // a window that went away between the look and the grab
}

int run_wait_painted(const char* title, double seconds, long owner) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("open display", nullptr);
    // Xlib's default handler ends the process on an error such as a bad window, which would turn a
    // window closing at the wrong moment into a failed run.
    XSetErrorHandler(ignore_x_error);
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < end) {
        // Searched afresh in each round, as the window may not exist yet or may be replaced by
        // another.
        Window window = find_titled(display, DefaultRootWindow(display), title, owner);
        if (window && painted(display, window)) {
            // Taken after the grab and the colour count, so the time includes that work and up to
            // one 5 ms pause.
            std::printf("painted %lld\n", static_cast<long long>(g_get_real_time()));
            return 0;
        }
        g_usleep(5000);
    }
    std::fprintf(stderr, "session_probe: no painted window \"%s\" within %.0f s\n", title, seconds);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    loop = g_main_loop_new(nullptr, FALSE);
    // A missing command becomes an empty string, which matches nothing and ends at the usage text
    // with status 2, as does a wrong number of arguments. Failures while running exit with 1.
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "watcher") return run_watcher();
    if (command == "latency" && argc == 3) return run_latency(std::atof(argv[2]));
    if (command == "hang-notifications") return run_hang_notifications();
    if (command == "hang-http" && argc == 3) return run_hang_http(std::atoi(argv[2]));
    if (command == "close-window" && (argc == 3 || argc == 4))
        return run_close_window(argv[2], argc == 4 ? std::atol(argv[3]) : 0);
    // LABEL is one argument, so a label with spaces has to be quoted in the shell.
    if (command == "click-menu" && argc == 3) return run_click_menu(argv[2]);
    if (command == "wait-painted" && (argc == 4 || argc == 5))
        return run_wait_painted(argv[2], std::atof(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
    std::fprintf(stderr,
                 "usage: session_probe watcher | latency SECONDS | hang-notifications | hang-http PORT | "
                 "close-window TITLE [PID] | click-menu LABEL | wait-painted TITLE SECONDS [PID]\n");
    return 2;
}
