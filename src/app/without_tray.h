#pragma once
// What the app has done and said while no tray host shows its item, for the window handlers on
// the main thread and the workers that show notifications.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace corvane {

struct WithoutTray {
    // The window was closed during a setup run: the app quits when the run ends, unless the
    // window shows again first.
    std::atomic<bool> quit_after_run{false};
    // The run the app waits for, whose end a worker looks out for. Main thread only.
    std::optional<std::uint32_t> watched_run;
    // A tray host has come since the start: the "no tray" notice is out of date.
    std::atomic<bool> host_came{false};
    // Held while the "no tray" notice is shown or withdrawn (by workers: both may block), so a
    // withdrawal never overtakes the notice; `notice_shown` is only used under it.
    std::mutex notice;
    bool notice_shown = false;
};

}  // namespace corvane
