#pragma once
// The one table of page commands: each row holds the name, who may call it and the body, which
// checks the arguments and answers one JSON value or one error text.
#include <functional>
#include <span>
#include <string_view>

#include "app/app.h"
#include "shell/shell.h"

namespace corvane {

// Which pages may call a command; only ever from the main window.
enum class Callers {
    BuiltinPages,           // BUILTIN_ORIGIN only
    BuiltinPagesAndStudio,  // also the studio, while this user's program holds its port
};

using CommandBody = std::function<void(App& app, const CommandCall& call, const ReplyPtr& reply)>;

struct Command {
    std::string_view name;
    Callers callers;
    CommandBody body;
};

// Every page command, in no particular order.
std::span<const Command> command_table();

// Whether a page of `origin` in `window` may call `command`. Only the main window may, and only
// from the built-in pages or the studio (pages of `studio_origin`), each as far as the command's
// row grants. A name that is no command passes from those two origins, so that it is declined as
// unknown; an empty name never passes. The studio's grants hold only while `studio_is_this_users`
// answers true: while the engine is stopped, another user's program may be what answers at its
// address. It is asked only when the studio's grant is what decides.
bool command_allowed(std::string_view window, std::string_view origin, std::string_view command,
                     std::string_view studio_origin, const std::function<bool()>& studio_is_this_users);

// Runs `call` when its page may make it; one it may not fails with "command NAME not allowed for
// origin ORIGIN" and runs nothing. Answers false, without a reply, for a name that is no command
// from a page that may call commands: the bridge then answers the call itself.
bool dispatch(App& app, const CommandCall& call, const ReplyPtr& reply);

}  // namespace corvane
