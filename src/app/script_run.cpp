#include "app/script_run.h"

#include <signal.h>

#include <chrono>

namespace corvane {

Result<std::optional<ScriptRun>> ScriptRun::start(Running& running, const std::vector<std::string>& argv,
                                                  RunKind kind) {
    auto started = running.pid.with([&](std::optional<std::uint32_t>& pid) -> Result<std::optional<ScriptRun>> {
        if (pid) return std::optional<ScriptRun>();
        auto child = spawn_child(argv, {.out = Stream::Pipe, .err = Stream::Null, .new_process_group = true});
        if (!child) return Error{"could not start setup: " + child.error()};
        pid = static_cast<std::uint32_t>(child.value().pid);
        return std::optional<ScriptRun>(ScriptRun(running, std::move(child.value()), kind));
    });
    if (!started) return Error{started.error()};
    if (started.value() && started.value().value() && kind == RunKind::Changes) {
        auto script = static_cast<std::uint32_t>(started.value().value()->child_.pid);
        (void)running.changing.with([&](std::optional<std::uint32_t>& changing) { changing = script; });
    }
    return std::move(started.value());
}

ScriptRun::ScriptRun(ScriptRun&& other) noexcept
    : running_(other.running_),
      child_(std::move(other.child_)),
      kind_(other.kind_),
      end_(other.end_),
      released_(other.released_) {
    other.running_ = nullptr;
}

ScriptRun::~ScriptRun() {
    if (!running_ || released_) return;
    if (!end_) {
        kill(-child_.pid, SIGKILL);
        child_.out.reset();  // nothing is read from a killed run
    }
    (void)release();
}

ChildEnd ScriptRun::wait() {
    if (end_) return *end_;
    if (child_.out.get() >= 0) drain(child_.out.get());
    child_.out.reset();
    end_ = wait_unreaped(child_.pid);
    return *end_;
}

Result<void> ScriptRun::release() {
    if (released_) return {};
    (void)wait();  // the slot holds the pid for as long as the script runs
    released_ = true;
    auto script = static_cast<std::uint32_t>(child_.pid);
    if (kind_ == RunKind::Changes) {
        // A hidden window keeps its web side for a while after such a run: the page may still act on it.
        (void)running_->ended.with([](auto& ended) { ended = std::chrono::steady_clock::now(); });
        (void)running_->changing.with([&](std::optional<std::uint32_t>& changing) {
            if (changing == script) changing.reset();
        });
    }
    auto cleared = running_->pid.with([&](std::optional<std::uint32_t>& pid) {
        if (pid == script) pid.reset();
    });
    // A failed wait leaves nothing to reap, and reaping a script still running would block.
    if (end_ && end_->waited) reap(child_.pid);
    return cleared;
}

}  // namespace corvane
