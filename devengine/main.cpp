// The stand-in engine: serves the engine's local interface until SIGTERM or SIGINT.
#include <pthread.h>
#include <sys/socket.h>
#include <csignal>
#include <iostream>
#include <thread>

#include <httplib.h>

#include "engine_state.h"
#include "options.h"
#include "routes.h"
#include "version.h"

using namespace corvane::devengine;

namespace {

// Signals are taken by one thread with sigwait, so the server stops from ordinary code.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

int serve(const Options& options) {
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits this

    EngineState state(EngineHome::from_environment(), options.port);
    state.update_nudge.store(options.update_nudge);
    for (const auto& answer : options.answers) state.answers.set(answer);

    httplib::Server server;
    // A connection is kept 5 s after its last request, and for many requests, so the app's status
    // poll, every 3 s, goes over one connection. A stop waits for the kept connections to lapse,
    // and each holds one of the library's threads: the pool has room for the poll, the studio's
    // page loads and more.
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The library's default (SO_REUSEPORT) would let a second engine listen on the same port
    // beside the first; SO_REUSEADDR alone still allows a quick restart.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    add_request_hooks(server, state);
    add_api_routes(server, state);
    add_studio_routes(server, state);
    add_dev_routes(server, state);

    if (!server.bind_to_port("127.0.0.1", options.port)) {
        state.log.write("could not listen on 127.0.0.1:" + std::to_string(options.port) +
                        " (is another engine running?)");
        std::cerr << "corvane-devengine: port " << options.port << " is in use\n";
        return 1;
    }
    std::thread signal_waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        state.log.write("stopping on signal " + std::to_string(received));
        state.stopping.store(true);
        server.stop();
    });
    for (const auto& job : options.jobs) state.jobs.add(job);
    if (options.busy) state.load.start();
    state.log.write(std::string("engine ") + ENGINE_VERSION +
                    " listening on 127.0.0.1:" + std::to_string(options.port));
    bool served = server.listen_after_bind();
    if (!state.stopping.load()) {
        // The server ended on its own: wake the signal thread so it can be joined. The signal is
        // blocked in every thread and that one takes it with sigwait, so nothing is terminated.
        pthread_kill(signal_waiter.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    }
    signal_waiter.join();
    state.jobs.stop();
    if (options.busy) state.load.stop();
    state.log.write("engine stopped");
    return served || state.stopping.load() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::invalid_argument& bad) {
        std::cerr << "corvane-devengine: " << bad.what() << "\n" << usage();
        return 2;
    }
    if (options.show_help) {
        std::cout << usage();
        return 0;
    }
    if (options.show_version) {
        std::cout << ENGINE_VERSION << "\n";
        return 0;
    }
    return serve(options);
}
