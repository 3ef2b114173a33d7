/*
 * Limits the processor time of a systemd user unit in two places: a drop-in file for its coming
 * starts and a property set on the running unit through the manager's private socket. set_limit()
 * takes a value for each, writes the file and sends the other. The connection is made
 * asynchronously, so wanted_ keeps the latest value until on_connected or on_set can send it.
 * sent_ holds what the manager last accepted and sending_ what is on its way, which keeps the
 * asynchronous calls to one at a time. report() tells the callback why no limit can apply, and
 * release() makes a last, blocking call.
 */
#include "shell/gtk/tray_program/service_limit.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <system_error>

#include "base/durable_file.h"
#include "base/i18n.h"
#include "base/small_file.h"

namespace corvane::gtk {
namespace {

constexpr const char* SYSTEMD_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER = "org.freedesktop.systemd1.Manager";
constexpr int CALL_LIMIT_MS = 5000;
constexpr int RELEASE_LIMIT_MS = 1000;
constexpr gint64 RECONNECT_US = 30 * G_USEC_PER_SEC;
// The manager's own value for "infinity", which lifts a quota set earlier.
constexpr std::uint64_t NO_QUOTA = UINT64_MAX;
constexpr std::size_t READ_LIMIT = 8192;

// N_ marks the text for translation without translating it; report() hands it on as it stands.
constexpr const char* NO_MANAGER_TEXT = N_("Not available: the engine runs without a service manager (systemd --user)");
constexpr const char* CANNOT_HOLD_TEXT =
    N_("Not available: this computer's service manager cannot limit the processor");

// A regular file's first bytes; "" for anything else (a FIFO in its place is never waited on).
std::string read_small(const std::filesystem::path& path) {
    return read_small_file(path, READ_LIMIT).value_or("");
}

// The folder in which the manager makes its units' groups: beside its own "init.scope".
std::string units_group(std::string path) {
    // "/user.slice/init.scope" becomes "/user.slice", and "/init.scope" becomes "/". The result is
    // not empty, so callers can drop its leading slash with substr(1); with the slash, the path
    // operator would discard the folder on its left.
    const std::string scope = "/init.scope";
    if (path.ends_with(scope)) path.resize(path.size() - scope.size());
    return path.empty() ? "/" : path;
}

// Whole words are compared, so that "cpuset" does not pass for "cpu".
bool has_word(const std::string& list, const std::string& word, char separator) {
    std::stringstream words(list);
    std::string each;
    while (std::getline(words, each, separator))
        if (each == word) return true;
    return false;
}

// sync_drop_in compares the file with this text. As the quota depends on the processor count, a
// change in that count also makes the file be written anew.
std::string drop_in_text(int percent) {
    return "# Written by Corvane: the processor limit chosen in its menu. It is deleted when the limit\n"
           "# is lifted and when the engine is removed.\n[Service]\n" +
           quota_setting(percent, processor_count()) + "\n";
}

}  // namespace

// The percentage is of the whole computer, the quota in microseconds of processor time per second.
// 50 percent of 8 processors is 50 * 8 * 10,000 = 4,000,000, the full time of four processors.
// Values from 100 up, or from 0 down, mean no quota.
std::optional<std::uint64_t> quota_per_second_us(int percent, int processors) {
    if (percent >= 100 || percent <= 0 || processors < 1) return std::nullopt;
    return static_cast<std::uint64_t>(percent) * static_cast<std::uint64_t>(processors) * 10'000;
}

// systemd counts 100% as one processor, so 50 percent of 8 processors gives "CPUQuota=400%". An
// empty value clears the quota.
std::string quota_setting(int percent, int processors) {
    auto quota = quota_per_second_us(percent, processors);
    if (!quota) return "CPUQuota=";
    return "CPUQuota=" + std::to_string(*quota / 10'000) + "%";
}

int processor_count() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; one processor is then assumed, as quota_per_second_us
    // gives no quota for less.
    return online < 1 ? 1 : static_cast<int>(online);
}

// Each line reads "id:controllers:path". A line such as "4:cpu,cpuacct:/user.slice" is a version 1
// hierarchy and decides at once; "0::/user.slice" is the unified one, kept until the end because
// both kinds can appear together and the processor controller may sit in the older one.
bool cgroup_can_limit(const std::string& proc_cgroup, const std::filesystem::path& sys) {
    std::stringstream lines(proc_cgroup);
    std::string line;
    std::optional<std::string> unified;
    while (std::getline(lines, line)) {
        auto first = line.find(':');
        auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/') continue;
        if (controllers.empty()) {
            unified = path;
        } else if (has_word(controllers, "cpu", ',')) {
            // A version 1 hierarchy is looked up in a folder named after its controllers, such as
            // "cpu,cpuacct". It counts as usable if this process may write there.
            auto folder = sys / "fs" / "cgroup" / controllers / units_group(path).substr(1);
            return access(folder.c_str(), W_OK) == 0;
        }
    }
    if (!unified) return false;
    auto folder = sys / "fs" / "cgroup" / units_group(*unified).substr(1);
    std::string available = read_small(folder / "cgroup.controllers");
    // The newline would otherwise cling to the last word, and a list ending in "cpu" would not
    // match.
    if (!available.empty() && available.back() == '\n') available.pop_back();
    return has_word(available, "cpu", ' ');
}

ServiceLimit::ServiceLimit(Paths paths, bool background_process)
    : paths_(std::move(paths)), forced_background_(background_process), cancellable_(g_cancellable_new()) {}

ServiceLimit::~ServiceLimit() {
    // on_connected and on_set look for the cancelled error before they touch their data pointer,
    // which by then leads nowhere.
    g_cancellable_cancel(cancellable_);
    if (manager_) g_object_unref(manager_);
    g_object_unref(cancellable_);
}

std::filesystem::path ServiceLimit::drop_in() const {
    return paths_.service.drop_in;
}

void ServiceLimit::watch(Changed changed) {
    changed_ = std::move(changed);
    // This order matters: connect() may set no_manager_ at once when there is no runtime folder,
    // and the report after it passes that on.
    read_mode();
    connect();
    report();
}

void ServiceLimit::connect() {
    if (manager_ || connecting_ || forced_background_) return;
    gint64 now = g_get_monotonic_time();
    // Callers may ask as often as they like; attempts are at least 30 s apart. A zero time, at the
    // start or after a closed connection, lets the next one through immediately.
    if (last_attempt_us_ && now - last_attempt_us_ < RECONNECT_US) return;
    last_attempt_us_ = now;
    if (paths_.runtime_dir.empty()) {
        no_manager_ = true;
        return;
    }
    connecting_ = true;
    // Characters such as a comma have a meaning in a D-Bus address, so the path is escaped.
    gchar* escaped = g_dbus_address_escape_value((paths_.runtime_dir + "/systemd/private").c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    // This is a direct connection to the manager with no bus daemon between, hence no message-bus
    // flag here and no destination name in the calls made on it.
    g_dbus_connection_new_for_address(address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                      cancellable_, on_connected, this);
}

void ServiceLimit::on_connected(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the limit is gone
    }
    auto* self = static_cast<ServiceLimit*>(data);
    self->connecting_ = false;
    if (!connection) {
        // no_manager_ stays set until a connection succeeds, so repeated failures are printed
        // once.
        if (!self->no_manager_)
            std::fprintf(stderr, "corvane: no systemd user manager answers (%s): no processor limit\n", error->message);
        g_error_free(error);
        self->no_manager_ = true;
        self->report();
        return;
    }
    self->no_manager_ = false;
    self->manager_ = connection;
    // The manager may restart or go away; that must not end the app with it.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_signal_connect_swapped(connection, "closed", G_CALLBACK(+[](gpointer limit) {
                                 auto* self = static_cast<ServiceLimit*>(limit);
                                 g_object_unref(self->manager_);
                                 self->manager_ = nullptr;
                                 // A manager reached later may not have the limit, so it counts as
                                 // unsent. Nothing reconnects from here: the next set_limit()
                                 // does, without the 30 s wait.
                                 self->sent_.reset();
                                 self->last_attempt_us_ = 0;
                             }),
                             self);
    // The manager's own group tells whether it has a processor controller for its units.
    GCredentials* peer = g_dbus_connection_get_peer_credentials(connection);
    pid_t pid = peer ? g_credentials_get_unix_pid(peer, nullptr) : -1;
    // Without a process id nothing can be checked, and cannot_hold_ keeps its earlier value.
    if (pid > 0) {
        std::string groups = read_small(self->paths_.proc / std::to_string(pid) / "cgroup");
        bool can = cgroup_can_limit(groups, self->paths_.sys);
        if (!can && !self->cannot_hold_)
            std::fprintf(stderr, "corvane: the user manager has no processor controller: no processor limit\n");
        self->cannot_hold_ = !can;
    }
    self->report();
    // A limit set while the connection was being made could not be sent then; it goes out now.
    self->send(self->wanted_);
}

// Asked again at each watch() and set_limit(), as the answer may change while the app runs;
// forced_background_ is fixed at construction.
void ServiceLimit::read_mode() {
    background_ = paths_.service.runs_as_process && paths_.service.runs_as_process();
}

void ServiceLimit::report() {
    std::optional<std::string> cannot;
    if (forced_background_ || background_ || no_manager_)
        cannot = NO_MANAGER_TEXT;
    else if (cannot_hold_)
        cannot = CANNOT_HOLD_TEXT;
    // reported_ is an optional within an optional. Its outer layer is empty until the first
    // report, so that one reaches the callback even when nothing stands in the way; later ones do
    // so on a change.
    if (reported_ == cannot) return;
    reported_ = cannot;
    if (changed_) changed_(cannot);
}

// `at_login` goes to the drop-in and `now` to the running unit. They differ when, for example, the
// user chose 80 and cooling asks for 50 for a while.
void ServiceLimit::set_limit(int at_login, int now) {
    read_mode();
    std::error_code error;
    bool exists = std::filesystem::exists(paths_.service.unit_file, error);
    if (exists != unit_exists_) {
        unit_exists_ = exists;
        sent_.reset();             // a new unit starts from its files: tell the manager again
        drop_in_written_.reset();  // an install may have written it, a removal deleted it
    }
    if (!manager_) connect();
    report();
    // Kept even if the next line returns, for on_connected to send later.
    wanted_ = now;
    if (reported_ && *reported_) return;  // no limit can apply: nothing is written or asked
    sync_drop_in(at_login);
    send(now);
}

// The drop-in holds the user's own limit beside the unit. Without a unit it is only deleted, when
// the limit is lifted: nothing of the limit is written back after the engine's removal, and one
// written for an install that has not made its unit yet stays for the unit's first start.
void ServiceLimit::sync_drop_in(int at_login) {
    if (!unit_exists_ && at_login < 100) return;
    std::string wanted = at_login < 100 ? drop_in_text(at_login) : "";
    auto file = drop_in();
    // The file is read once and then remembered, so a call with the same limit touches no disk.
    if (!drop_in_written_) {
        std::error_code error;
        drop_in_written_ = std::filesystem::exists(file, error) ? read_small(file) : "";
    }
    if (*drop_in_written_ == wanted) return;
    std::error_code error;
    if (wanted.empty()) {
        std::filesystem::remove(file, error);
        // rmdir(2) takes only an empty folder, and never a link: a drop-in folder that links to
        // the user's own files, or holds their drop-ins, stays.
        rmdir(file.parent_path().c_str());
    } else {
        // Written as the app's other files: after a power cut the old limit or the new one.
        std::filesystem::create_directories(file.parent_path(), error);
        if (!error) error = write_file_durably(file, wanted);
        if (error) {
            std::fprintf(stderr, "corvane: could not write %s: the limit holds until the next login only\n",
                         file.c_str());
        }
    }
    // Read back instead of assumed: after a failed write or removal the remembered text differs
    // from the wanted one, and the next set_limit() tries again.
    drop_in_written_ = std::filesystem::exists(file, error) ? read_small(file) : "";
}

// Needs no unit, as it serves the start that follows the install. It leaves drop_in_written_
// alone; set_limit() forgets that copy when it sees the unit appear.
void ServiceLimit::before_install(int at_login) const {
    if (at_login >= 100 || forced_background_ || paths_.runtime_dir.empty()) return;
    auto file = drop_in();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (!error) error = write_file_durably(file, drop_in_text(at_login));
    if (error)
        std::fprintf(stderr, "corvane: could not write %s: the engine's first start runs without the limit\n",
                     file.c_str());
}

void ServiceLimit::send(int now) {
    // An empty sent_ equals no limit, so a first value goes out even if it is 100. A value that
    // arrives during a call is dropped here, but set_limit() has put it in wanted_, which on_set
    // sends.
    if (!manager_ || !unit_exists_ || sending_ || cannot_hold_ || sent_ == now) return;
    sending_ = now;
    auto quota = quota_per_second_us(now, processor_count()).value_or(NO_QUOTA);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&properties, "(sv)", "CPUQuotaPerSecUSec", g_variant_new_uint64(quota));
    // TRUE asks for a runtime change, which does not outlast a reboot; lasting limits are the
    // drop-in's part.
    g_dbus_connection_call(manager_, nullptr, SYSTEMD_PATH, MANAGER, "SetUnitProperties",
                           g_variant_new("(sba(sv))", paths_.service.unit.c_str(), TRUE, &properties), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, cancellable_, on_set, this);
}

// The one wait on the manager, at quit, so that cooling's lower limit does not outlive the app.
void ServiceLimit::release(int at_login) {
    if (!manager_ || !unit_exists_ || cannot_hold_ || sent_ == at_login) return;
    auto quota = quota_per_second_us(at_login, processor_count()).value_or(NO_QUOTA);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&properties, "(sv)", "CPUQuotaPerSecUSec", g_variant_new_uint64(quota));
    // Blocks for at most RELEASE_LIMIT_MS. The app is quitting, so a failure is neither reported
    // nor tried again.
    GVariant* reply =
        g_dbus_connection_call_sync(manager_, nullptr, SYSTEMD_PATH, MANAGER, "SetUnitProperties",
                                    g_variant_new("(sba(sv))", paths_.service.unit.c_str(), TRUE, &properties), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, RELEASE_LIMIT_MS, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void ServiceLimit::on_set(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<ServiceLimit*>(data);
    int sent = self->sending_.value_or(100);
    self->sending_.reset();
    if (reply) {
        g_variant_unref(reply);
        self->sent_ = sent;
        // With 60 on its way and 40 chosen meanwhile, sent_ becomes 60 and this sends 40. The
        // chain ends when the two values are equal.
        self->send(self->wanted_);  // the limit may have changed meanwhile
        return;
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool no_unit = remote && std::string(remote) == "org.freedesktop.systemd1.NoSuchUnit";
    g_free(remote);
    // A unit the manager does not know and a closed connection are passing states: sent_ is
    // unchanged, so a later set_limit() tries again. Any other error counts as a refusal, and
    // send() stays quiet until a new connection checks the controller afresh.
    if (!no_unit && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        std::fprintf(stderr, "corvane: the user manager did not take the processor limit: %s\n", error->message);
        self->cannot_hold_ = true;
        self->report();
    }
    g_error_free(error);
}

}  // namespace corvane::gtk
