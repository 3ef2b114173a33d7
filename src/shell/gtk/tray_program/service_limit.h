#pragma once
// The processor limit on the engine's user unit, held by the kernel through systemd's user
// manager: `CPUQuota=` set at run time with the manager's SetUnitProperties (over its private
// socket, $XDG_RUNTIME_DIR/systemd/private, without blocking), and for the next login in a
// drop-in beside the unit that the setup script never writes, so that an engine update, which
// writes the unit again, keeps it. Lifting the limit sets the quota back to infinity and deletes
// the drop-in; the script's removal deletes the folder of drop-ins with the unit. The drop-in is
// written beside a unit, and before an install writes the unit (so its first start holds the
// limit); without a unit it is only ever deleted.
//
// It cannot apply where the engine runs as a background process (no user manager, or the app
// says the engine runs as one) or where the manager has no processor controller in
// its control group to hand to the unit. Main thread only.
#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/engine_load.h"

namespace corvane::gtk {

// Processor time per second of wall time for `percent` of all `processors`; nothing for no
// limit. The manager counts a quota in one processor's time: 25 % of a two-processor computer is
// "CPUQuota=50%", 500 ms in every second.
std::optional<std::uint64_t> quota_per_second_us(int percent, int processors);
// The manager's setting for that: "CPUQuota=50%", or "CPUQuota=" for no limit.
std::string quota_setting(int percent, int processors);
// The processors this computer has online (at least one).
int processor_count();

// Whether the manager whose /proc/PID/cgroup reads `proc_cgroup` can give its units a processor
// quota: cgroup v1's `cpu` hierarchy writable where the manager makes its units' groups, or
// cgroup v2 with `cpu` among the controllers of the manager's group. `sys` stands for /sys.
bool cgroup_can_limit(const std::string& proc_cgroup, const std::filesystem::path& sys);

class ServiceLimit {
public:
    struct Paths {
        EngineService service;
        std::string runtime_dir;  // $XDG_RUNTIME_DIR; empty: no user manager
        std::filesystem::path sys = "/sys";
        std::filesystem::path proc = "/proc";
    };
    using Changed = std::function<void(std::optional<std::string> cannot_limit)>;

    ServiceLimit(Paths paths, bool background_process);
    ~ServiceLimit();
    ServiceLimit(const ServiceLimit&) = delete;
    ServiceLimit& operator=(const ServiceLimit&) = delete;

    void watch(Changed changed);
    void set_limit(int at_login, int now);
    void release(int at_login);
    // Writes the drop-in for `at_login` (below 100) before an install writes the unit and starts
    // it, where a manager may hold the limit. Any thread: it reads only the paths.
    void before_install(int at_login) const;

    std::filesystem::path drop_in() const;

private:
    static void on_connected(GObject* source, GAsyncResult* result, gpointer self);
    static void on_set(GObject* source, GAsyncResult* result, gpointer self);
    void connect();
    void read_mode();
    void sync_drop_in(int at_login);
    void send(int now);
    void report();

    Paths paths_;
    bool forced_background_;
    Changed changed_;
    GCancellable* cancellable_;
    GDBusConnection* manager_ = nullptr;
    bool connecting_ = false;
    gint64 last_attempt_us_ = 0;
    bool no_manager_ = false;
    bool cannot_hold_ = false;
    bool background_ = false;  // the engine runs as a background process
    bool unit_exists_ = false;
    std::optional<std::string> drop_in_written_;  // what the drop-in holds; "" when there is none
    std::optional<int> sent_;                     // the limit the manager last accepted
    std::optional<int> sending_;                  // the limit of the call in flight
    int wanted_ = 100;
    std::optional<std::optional<std::string>> reported_;
};

}  // namespace corvane::gtk
