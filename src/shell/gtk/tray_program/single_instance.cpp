/*
 * Lets one copy of the program run per session, with a name on the session bus as the lock. A
 * launch first serves its own object from a separate thread, then asks for the name: if it gets
 * the name it stays and keeps serving, otherwise it sends its arguments, folder and activation
 * token to the owner and closes its connection. Where the bus is of no use the launch goes on
 * alone. The connection, the main context, its loop and the thread belong together: serve sets up
 * the last three, and release takes them down before it closes the connection.
 */
#include "shell/gtk/tray_program/single_instance.h"

#include <algorithm>

namespace corvane::gtk {

namespace {

// Bounds each blocking bus call separately, so a start that has to try again can wait longer than
// this in total.
constexpr int CALL_LIMIT_MS = 5000;
constexpr const char* METHOD = "SecondLaunch";                       // (argv, cwd)
constexpr const char* METHOD_WITH_TOKEN = "SecondLaunchActivating";  // (argv, cwd, activation token)
constexpr const char* METHOD_QUIT = "Quit";                          // ()
// Activation tokens are short printable text; anything else is not one.
constexpr std::size_t MAX_TOKEN_BYTES = 1024;

// org.freedesktop.DBus.RequestName
constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 ALREADY_OWNER = 4;

// Object paths allow only letters, digits and underscores between slashes, hence the two
// replacements: "org.example.My-App" becomes "/org/example/My_App/SingleInstance".
std::string object_path_for(const std::string& identifier) {
    std::string path = "/" + identifier;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path + "/SingleInstance";
}

// The caller owns the result and has to unref it; null means that the XML could not be parsed.
GDBusNodeInfo* interface_info(const std::string& interface) {
    std::string xml = "<node><interface name='" + interface + "'><method name='" + METHOD +
                      "'><arg type='aay' name='argv' direction='in'/><arg type='ay' name='cwd' "
                      "direction='in'/></method><method name='" +
                      METHOD_WITH_TOKEN +
                      "'><arg type='aay' name='argv' direction='in'/><arg type='ay' name='cwd' "
                      "direction='in'/><arg type='s' name='activation_token' direction='in'/></method>"
                      "<method name='" +
                      METHOD_QUIT + "'/></interface></node>";
    return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
}

// Takes 1 to 1024 bytes of printable ASCII without spaces. Bytes above 126 fail whether char is
// signed or not: they are then negative or too large. Used for the token sent and for the token
// received.
bool is_token(const std::string& text) {
    if (text.empty() || text.size() > MAX_TOKEN_BYTES) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// The token the desktop started this launch with: Wayland's, else X11's startup id.
std::string own_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = g_getenv(name);
        if (value && is_token(value)) return value;
    }
    return "";
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier, SecondLaunch second_launch, QuitRequested quit_requested)
    : name_(std::move(identifier)),
      object_path_(object_path_for(name_)),
      interface_(name_ + ".SingleInstance"),
      second_launch_(std::move(second_launch)),
      quit_requested_(std::move(quit_requested)) {}

SingleInstance::~SingleInstance() {
    release();
}

// Blocks until the outcome is known. Only Primary leaves the connection open and the thread
// running; each other outcome has released whatever was set up.
SingleInstance::Outcome SingleInstance::start(const std::vector<std::string>& argv) {
    if (!g_dbus_is_name(name_.c_str()) || !g_variant_is_object_path(object_path_.c_str())) return Outcome::Alone;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return Outcome::Alone;
    // A connection of its own, not the shared one from g_bus_get, so that release can close it and
    // with it give up the name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!connection_) return Outcome::Alone;
    // With exit-on-close set, GLib would end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    // The object is there before the name, so no second launch finds the name without it.
    if (!serve()) {
        release();
        return Outcome::Alone;
    }
    // A copy that is just ending may still hold the name for a moment: try a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (claim_name()) {
            case Claim::Owner:
                return Outcome::Primary;
            case Claim::Failed:
                release();
                return Outcome::Alone;
            case Claim::Taken:
                // Leaves only the switch: another copy owns the name, so the arguments go to it
                // next.
                break;
        }
        switch (hand_over(argv)) {
            case Handover::Done:
                release();
                return Outcome::HandedOver;
            case Handover::Failed:
                release();
                return Outcome::Alone;
            case Handover::OwnerGone:
                // The owner ended between the claim and the call, so the loop claims the name
                // again.
                break;
        }
    }
    release();
    return Outcome::Alone;
}

// Can be called repeatedly, as the destructor does after a failed start. The object is
// unregistered and the thread joined while the connection still exists, since unregistering needs
// it.
void SingleInstance::release() {
    stop_serving();
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);  // the bus frees the name
    g_clear_object(&connection_);
}

// Gives the object its own context and thread, so calls are answered without the main loop having
// to run. On failure no thread has been started and registration_ is 0.
bool SingleInstance::serve() {
    GDBusNodeInfo* info = interface_info(interface_);
    if (!info) return false;
    static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
    context_ = g_main_context_new();
    // Calls are dispatched in the context that is the thread default at registration.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(connection_, object_path_.c_str(), info->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(info);
    if (registration_ == 0) {
        g_main_context_unref(context_);
        context_ = nullptr;
        return false;
    }
    loop_ = g_main_loop_new(context_, FALSE);
    // The thread takes copies of the two pointers and not this; stop_serving drops the references
    // only after joining it.
    thread_ = std::thread([loop = loop_, context = context_] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    return true;
}

// Must not run on the serving thread, which cannot join itself. Each part is checked first, so a
// half-finished serve or a second call does no harm.
void SingleInstance::stop_serving() {
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
    }
    if (thread_.joinable()) {
        // The quit is posted to the context instead of called here: if the thread had not yet
        // entered g_main_loop_run, a direct quit would be lost and the join would wait forever.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
    }
    if (loop_) g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
}

// Without queueing, the bus answers at once when another connection holds the name, and this one
// does not inherit the name later. No answer within the limit is Failed, not Taken.
SingleInstance::Claim SingleInstance::claim_name() {
    GVariant* result = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_LIMIT_MS, nullptr, nullptr);
    if (!result) return Claim::Failed;
    guint32 answer = 0;
    g_variant_get(result, "(u)", &answer);
    g_variant_unref(result);
    if (answer == PRIMARY_OWNER || answer == ALREADY_OWNER) return Claim::Owner;
    return Claim::Taken;
}

SingleInstance::Handover SingleInstance::hand_over(const std::vector<std::string>& argv) {
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    gchar* cwd = g_get_current_dir();
    // Both values may be needed for two calls. Sinking the floating references keeps them alive
    // after the first call has consumed its parameters.
    GVariant* argv_value = g_variant_ref_sink(g_variant_new_bytestring_array(args.data(), args.size()));
    GVariant* cwd_value = g_variant_ref_sink(g_variant_new_bytestring(cwd));
    g_free(cwd);
    GError* error = nullptr;
    GVariant* result = call_running_copy(
        METHOD_WITH_TOKEN, g_variant_new("(@aay@ays)", argv_value, cwd_value, own_activation_token().c_str()), &error);
    if (!result && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        g_clear_error(&error);  // a copy of an older version: the arguments alone
        result = call_running_copy(METHOD, g_variant_new("(@aay@ay)", argv_value, cwd_value), &error);
    }
    g_variant_unref(argv_value);
    g_variant_unref(cwd_value);
    if (result) {
        g_variant_unref(result);
        return Handover::Done;
    }
    // Only these two errors mean that nobody holds the name, which makes another claim worthwhile.
    // Others, such as a timeout, count as Failed, and this launch then runs alone.
    bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_error_free(error);
    return gone ? Handover::OwnerGone : Handover::Failed;
}

// Returns a reply the caller must unref, or null with the error set. Auto-start is off so that the
// bus does not launch a program just to receive the arguments.
GVariant* SingleInstance::call_running_copy(const char* method, GVariant* parameters, GError** error) {
    return g_dbus_connection_call_sync(connection_, name_.c_str(), object_path_.c_str(), interface_.c_str(), method,
                                       parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, nullptr,
                                       error);
}

// Runs on the serving thread, so both callbacks do too: they have to pass work on to the main
// thread themselves, and must not call release or destroy the instance from here.
void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* instance = static_cast<SingleInstance*>(self);
    if (g_strcmp0(method, METHOD_QUIT) == 0) {
        // The reply goes out before the callback, which may lead to the connection being closed.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (instance->quit_requested_) instance->quit_requested_();
        return;
    }
    bool with_token = g_strcmp0(method, METHOD_WITH_TOKEN) == 0;
    if (!with_token && g_strcmp0(method, METHOD) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
        return;
    }
    gchar** args = nullptr;
    gchar* cwd = nullptr;
    std::string token;
    if (with_token) {
        const gchar* text = nullptr;
        // The two arrays are copies to be freed below, while the token's text is borrowed from the
        // parameters and must be copied before they go.
        g_variant_get(parameters, "(^aay^ay&s)", &args, &cwd, &text);
        // A malformed token is dropped, but the launch still counts, with an empty token as from
        // the method without one.
        if (text && is_token(text)) token = text;
    } else {
        g_variant_get(parameters, "(^aay^ay)", &args, &cwd);
    }
    std::vector<std::string> argv;
    for (gchar** arg = args; arg && *arg; ++arg) argv.emplace_back(*arg);
    std::string folder = cwd ? cwd : "";
    g_strfreev(args);
    g_free(cwd);
    // Answer first: the second launch ends as soon as it knows its arguments arrived.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (instance->second_launch_) instance->second_launch_(argv, folder, token);
}

}  // namespace corvane::gtk
