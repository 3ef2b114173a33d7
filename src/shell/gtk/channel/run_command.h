#pragma once
// Runs one page command that passed the access check, on a worker: a command that throws fails
// the call, and one that declines the name answers "not found".
#include <functional>

#include "base/worker_pool.h"
#include "shell/shell.h"

namespace corvane::gtk {

inline void run_command(WorkerPool& workers, std::function<bool(const CommandCall&, ReplyPtr)> command,
                        CommandCall call, ReplyPtr reply) {
    workers.spawn([command = std::move(command), call = std::move(call), reply = std::move(reply)] {
        bool handled = false;
        try {
            handled = command && command(call, reply);
        } catch (...) {
            reply->fail("command " + call.name + " failed");
            return;
        }
        if (!handled) reply->fail("command " + call.name + " not found");
    });
}

}  // namespace corvane::gtk
