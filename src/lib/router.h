#pragma once
// The one handler of page commands: matches the name exactly, checks the arguments and runs the
// command's body, answering one JSON value or one error text.
#include "app/app.h"
#include "shell/shell.h"

namespace corvane {

// Answers false when `call.name` is no command: the bridge then answers the call itself.
bool dispatch(App& app, const CommandCall& call, const ReplyPtr& reply);

}  // namespace corvane
