#include "lib/router.h"

#include <functional>
#include <string_view>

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
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return nullptr;
    return &*it;
}

bool is_text_list(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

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
    app.pool.spawn([&app, list = args->get<std::vector<std::string>>(), reply] { answer(reply, run_node(app, list)); });
}

void read_logs_command(App&, const CommandCall& call, const ReplyPtr& reply) {
    std::optional<std::uint64_t> lines;
    if (const json* value = argument(call, "lines")) {
        bool unsigned_integer = value->is_number_unsigned() || (value->is_number_integer() && *value >= 0);
        if (!unsigned_integer) return reply->fail(argument_error(call.name, "lines", "an unsigned integer"));
        lines = value->get<std::uint64_t>();
    }
    answer(reply, read_logs(lines));
}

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

using Body = std::function<void(App&, const CommandCall&, const ReplyPtr&)>;

struct Command {
    std::string_view name;
    Body body;
};

const Command COMMANDS[] = {
    {"run_node", run_node_command},
    {"cancel_node", [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, cancel_node(app)); }},
    {"node_state", [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, node_state(app)); }},
    {"read_logs", read_logs_command},
    {"remove_app_and_quit",
     [](App& app, const CommandCall&, const ReplyPtr& reply) { answer(reply, remove_app_and_quit(app)); }},
    {"autostart", autostart_command},
    {"app_info", [](App& app, const CommandCall&, const ReplyPtr& reply) { reply->ok(app_info(app)); }},
    {"open_setup",
     [](App& app, const CommandCall&, const ReplyPtr& reply) {
         tray::open_setup_now(app);
         reply->ok(nullptr);
     }},
    {"open_studio", open_studio_command},
    {"check_updates",
     [](App& app, const CommandCall&, const ReplyPtr& reply) {
         app.pool.spawn([&app, reply] { answer(reply, tray::check_updates(app, update::check)); });
     }},
};

}  // namespace

bool dispatch(App& app, const CommandCall& call, const ReplyPtr& reply) {
    for (const auto& command : COMMANDS) {
        if (command.name != call.name) continue;
        command.body(app, call, reply);
        return true;
    }
    return false;
}

}  // namespace corvane
