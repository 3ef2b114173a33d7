/*
 * Takes a page's call from the permission check to its reply. dispatch first asks command_allowed,
 * then finds the row in COMMANDS and hands the call to its body, which reads its arguments and
 * replies through answer or directly. run_node and check_updates do their work on the app's worker
 * pool and reply from there, so those tasks hold their own copy of the reply pointer and reach the
 * app by reference.
 */
#include "lib/router.h"

#include <functional>
#include <string_view>

#include "app/builtin_pages.h"
#include "base/socket_owner.h"
#include "lib/app_commands.h"
#include "lib/logs.h"
#include "lib/removal.h"
#include "lib/runner.h"
#include "tray/check_updates.h"
#include "tray/routing.h"
#include "update/check.h"

namespace corvane {
namespace {

using json = nlohmann::json;

// The bridge's own answer to an argument of the wrong type.
std::string argument_error(std::string_view command, std::string_view key, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
           std::string(expected);
}

// An argument, or nullptr when it is absent or null.
const json* argument(const CommandCall& call, const char* key) {
    // Arguments that are no JSON object count as absent, so a command whose arguments are optional
    // still runs as if none were given.
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return nullptr;
    return &*it;
}

// An empty array passes here; run_node then turns it down as an unknown step, since each accepted
// step has at least one word.
bool is_text_list(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

// A Result<void> has no value to send, so its success becomes JSON null; if constexpr keeps the
// conversion of result.value() from being compiled for that case.
template <class T>
void answer(const ReplyPtr& reply, const Result<T>& result) {
    if (!result.ok()) return reply->fail(result.error());
    if constexpr (std::is_void_v<T>)
        reply->ok(nullptr);
    else
        reply->ok(json(result.value()));
}

void run_node_command(App& app, const CommandCall& call, const ReplyPtr& reply) {
    const json* args = argument(call, "args");
    if (!args || !is_text_list(*args)) return reply->fail(argument_error(call.name, "args", "a list of texts"));
    // run_node blocks until the script ends, so it gets a worker thread; the list is copied
    // because call is only borrowed while dispatch runs.
    app.pool.spawn([&app, list = args->get<std::vector<std::string>>(), reply] { answer(reply, run_node(app, list)); });
}

void read_logs_command(App& app, const CommandCall& call, const ReplyPtr& reply) {
    std::optional<std::uint64_t> lines;
    if (const json* value = argument(call, "lines")) {
        // A number can be stored as signed even when it is not negative: a signed 5 passes by the
        // second test, while -1 and 2.0 are refused before the conversion to uint64_t could
        // distort them.
        bool unsigned_integer = value->is_number_unsigned() || (value->is_number_integer() && *value >= 0);
        if (!unsigned_integer) return reply->fail(argument_error(call.name, "lines", "an unsigned integer"));
        lines = value->get<std::uint64_t>();
    }
    answer(reply, read_logs(app.env, lines));
}

// An absent or null enable stays empty, which autostart can tell apart from false.
void autostart_command(App& app, const CommandCall& call, const ReplyPtr& reply) {
    std::optional<bool> enable;
    if (const json* value = argument(call, "enable")) {
        if (!value->is_boolean()) return reply->fail(argument_error(call.name, "enable", "a boolean"));
        enable = value->get<bool>();
    }
    answer(reply, autostart(app, enable));
}

void open_studio_command(App& app, const CommandCall& call, const ReplyPtr& reply) {
    std::optional<std::string> path;
    if (const json* value = argument(call, "path")) {
        if (!value->is_string()) return reply->fail(argument_error(call.name, "path", "a text"));
        path = value->get<std::string>();
    }
    tray::open_studio(app, path, reply);
}

// The studio's pages may do all but open the studio again.
const Command COMMANDS[] = {
    {"run_node", Callers::BuiltinPagesAndStudio, run_node_command},
    {"cancel_node", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, cancel_node(app)); }},
    {"node_state", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, node_state(app)); }},
    {"read_logs", Callers::BuiltinPagesAndStudio, read_logs_command},
    {"remove_app_and_quit", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, remove_app_and_quit(app)); }},
    {"autostart", Callers::BuiltinPagesAndStudio, autostart_command},
    {"app_info", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) { reply->ok(app_info(app)); }},
    {"open_setup", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) {
         tray::open_setup_now(app);
         reply->ok(nullptr);
     }},
    {"open_studio", Callers::BuiltinPages, open_studio_command},
    {"check_updates", Callers::BuiltinPagesAndStudio,
     [](App& app, const CommandCall&, const ReplyPtr& reply) {
         // The inner callback borrows this task's reply, so check_updates must call it before
         // returning.
         app.pool.spawn([&app, reply] {
             tray::check_updates(app, update::check_asked,
                                 [&reply](const Result<std::string>& answered) { answer(reply, answered); });
         });
     }},
};

const Command* find_command(std::string_view name) {
    for (const auto& command : COMMANDS)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace

std::span<const Command> command_table() {
    return COMMANDS;
}

// The tests run from cheap to costly: from the studio, open_studio is refused by its row alone,
// while run_node passes its row and leaves the answer to studio_is_this_users. An unknown name
// takes the same last step, as there is no row to refuse it.
bool command_allowed(std::string_view window, std::string_view origin, std::string_view command,
                     std::string_view studio_origin, const std::function<bool()>& studio_is_this_users) {
    if (window != MAIN_WINDOW || command.empty()) return false;
    if (origin == BUILTIN_ORIGIN) return true;
    if (origin != studio_origin) return false;
    const Command* found = find_command(command);
    if (found && found->callers != Callers::BuiltinPagesAndStudio) return false;
    return studio_is_this_users();
}

bool dispatch(App& app, const CommandCall& call, const ReplyPtr& reply) {
    // The studio is trusted while this user's program holds its port (read from the kernel's
    // socket tables, which never block).
    auto studio_is_this_users = [&app] { return served_by_this_user(app.engine_base); };
    if (!command_allowed(call.window, call.origin, call.name, app.engine_base, studio_is_this_users)) {
        reply->fail("command " + call.name + " not allowed for origin " + call.origin);
        return true;
    }
    const Command* command = find_command(call.name);
    // False here means that nothing has replied; after a refusal or once a body has run the answer
    // is true, even when that body replied with an error.
    if (!command) return false;
    command->body(app, call, reply);
    return true;
}

}  // namespace corvane
