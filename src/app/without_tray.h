#pragma once
// What the app has done and said while no tray host shows its item, for the window handlers on
// the main thread and the worker that waits for a setup run's end.
#include <atomic>
#include <cstdint>
#include <optional>

namespace corvane {

struct WithoutTray {
    // The window was closed during a setup run: the app quits when the run ends, unless the
    // window shows again first.
    std::atomic<bool> quit_after_run{false};
    // The run the app waits for, whose end a worker looks out for. Main thread only.
    std::optional<std::uint32_t> watched_run;
    // A tray host has come since the start: the "no tray" notice is out of date. Main thread only.
    bool host_came = false;
    // The "no tray" notice was shown and not withdrawn since. Main thread only.
    bool notice_shown = false;
};

}  // namespace corvane
