/*
 * Turns the environment and the command line into one Options value, or throws
 * std::invalid_argument with a text that main prints above the usage. Each option's text goes
 * through a small parser that checks it, so serve receives a port in range and complete answers.
 * Parsing runs to the last argument even after --help or --version, so a later unknown option
 * still fails.
 */
#include "options.h"

#include <cstdlib>
#include <stdexcept>

namespace corvane::devengine {

namespace {

int parse_port(const std::string& text) {
    std::size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Comparing used with the length rejects trailing text: "80x" converts to 80 but uses two of
    // three characters. Empty text passes that comparison with 0 and is caught by the range, as
    // port is still -1.
    if (used != text.size() || port < 1 || port > 65535) throw std::invalid_argument("not a port: " + text);
    return port;
}

// "TOOL:SECONDS", for example "write_titles:30".
JobRequest parse_job(const std::string& text) {
    // The last colon splits the text, so a tool name may hold colons itself: "a:b:30" is tool
    // "a:b" for 30 seconds.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument("--job wants TOOL:SECONDS");
    double seconds = 0;
    try {
        seconds = std::stod(text.substr(colon + 1));
    } catch (const std::exception&) {
        throw std::invalid_argument("--job wants TOOL:SECONDS");
    }
    if (seconds <= 0) throw std::invalid_argument("--job wants TOOL:SECONDS");
    // Fractions count down to a millisecond: 1.5 becomes 1500 ms, and anything smaller is cut off.
    return {text.substr(0, colon), std::chrono::milliseconds(static_cast<long long>(seconds * 1000))};
}

ScriptedAnswer parse_answer(const std::string& text) {
    // The last argument turns off exceptions, so malformed JSON comes back as a discarded value.
    // Valid JSON that is not an object passes here and is refused by scripted_answer_from_json.
    auto description = nlohmann::json::parse(text, nullptr, false);
    if (description.is_discarded()) throw std::invalid_argument("--answer wants a JSON object");
    return scripted_answer_from_json(description);
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options options;
    // Read before the arguments so that --port can overwrite it. A bad value here throws even when
    // --port is given.
    if (const char* port = std::getenv("CORVANE_ENGINE_PORT"); port && *port) options.port = parse_port(port);
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(argument + " needs a value");
            // Moving i on makes the loop skip the value, which would otherwise be taken for an
            // option.
            return argv[++i];
        };
        if (argument == "--port") {
            options.port = parse_port(value());
        } else if (argument == "--job") {
            options.jobs.push_back(parse_job(value()));
        } else if (argument == "--answer") {
            options.answers.push_back(parse_answer(value()));
        } else if (argument == "--nudge") {
            try {
                options.update_nudge = std::stod(value());
            } catch (const std::exception&) {
                // A missing value lands here too, since value() is called inside the try.
                throw std::invalid_argument("--nudge wants a number");
            }
        } else if (argument == "--busy") {
            options.busy = true;
        } else if (argument == "--version") {
            options.show_version = true;
        } else if (argument == "--help" || argument == "-h") {
            options.show_help = true;
        } else {
            throw std::invalid_argument("unknown option: " + argument);
        }
    }
    return options;
}

std::string usage() {
    return "usage: corvane-devengine [--port N] [--job TOOL:SECONDS]... [--answer JSON]... [--nudge N] [--busy]\n"
           "       corvane-devengine --version\n"
           "\n"
           "A stand-in for the Corvane engine on http://127.0.0.1:8765 (or --port, or CORVANE_ENGINE_PORT),\n"
           "with its files in ~/.corvane. --job runs a simulated job at start; --answer makes one path\n"
           "answer as told, e.g. '{\"path\":\"/api/health\",\"status\":500,\"delay_ms\":2000}'.\n"
           "--busy keeps every processor core busy until the engine stops, as a real engine's job does:\n"
           "one spinning thread a core, at the engine's own priority (for benchmarks). A job posted to\n"
           "/api/dev/job with \"busy\": true does the same for as long as it runs.\n";
}

}  // namespace corvane::devengine
