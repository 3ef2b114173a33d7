// The app and its window program come from the same version. After an update replaced the bundle
// under a running app, the window program beside it is the new version's: it shows nothing for
// the old app and says so, and the app hears that its bundle was replaced.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/program_version.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

using gtk::program_version;

// The bundle's real window program on one end of a socket pair, the test on the other.
class WindowProgram {
public:
    WindowProgram() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], 3);  // dup2 clears close-on-exec
            execl(CORVANE_WINDOW_PROGRAM_PATH, CORVANE_WINDOW_PROGRAM_PATH, "--channel-fd=3",
                  "--application-id=app.corvane.test.version", "--program-name=corvane", nullptr);
            _exit(127);
        }
        close(ends[1]);
        fd_ = ends[0];
    }
    ~WindowProgram() {
        close(fd_);
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const nlohmann::json& message) {
        std::string line = message.dump() + "\n";
        ASSERT_EQ(write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The messages that came until `enough` said so, the channel ended or `limit` passed.
    std::vector<nlohmann::json> read(const std::function<bool(const nlohmann::json&)>& enough,
                                     std::chrono::milliseconds limit = 20s) {
        std::vector<nlohmann::json> messages;
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string buffer;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 100) <= 0) continue;
            char chunk[4096];
            ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count <= 0) break;  // the program ended the channel
            buffer.append(chunk, static_cast<std::size_t>(count));
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                messages.push_back(nlohmann::json::parse(buffer.substr(0, end), nullptr, false));
                buffer.erase(0, end + 1);
                if (enough(messages.back())) return messages;
            }
        }
        return messages;
    }

    // Whether the program ended within `limit`.
    bool ends_within(std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                ended_ = ended_ || waitpid(pid_, nullptr, WNOHANG) == pid_;
                return ended_;
            },
            limit);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool ended_ = false;
};

nlohmann::json hello(const std::string& version) {
    WindowDefinition definition{"main", "Corvane", 800, 600, 400, 300, "about:blank"};
    return {{"op", "hello"},
            {"version", version},
            {"definition", gtk::window_definition_json(definition)},
            {"maximized", false},
            {"navigable_origins", {"corvane://localhost"}},
            {"clipboard_origin", "corvane://localhost"},
            {"content_security_policy", TEST_CSP},
            {"identifier", "app.corvane.test.version"},
            {"taskbar", true}};
}

std::vector<std::string> ops(const std::vector<nlohmann::json>& messages) {
    std::vector<std::string> names;
    for (const auto& message : messages) names.push_back(gtk::text_field(message, "op"));
    return names;
}

TEST(WindowProgram, ShowsNothingForAnAppOfAnotherVersionAndEnds) {
    SKIP_WITHOUT_DISPLAY();
    {
        SCOPED_TRACE("its own version: the window shows");
        WindowProgram program;
        program.send(hello(program_version()));
        program.send({{"op", "show"}});
        auto said = program.read([](const nlohmann::json& m) { return gtk::text_field(m, "op") == "shown"; });
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), (nlohmann::json{{"op", "shown"}, {"shown", true}}));
    }
    for (const char* other : {"0.0.0-another", ""}) {
        SCOPED_TRACE(std::string("an app of version '") + other + "'");
        WindowProgram program;
        program.send(hello(other));
        program.send({{"op", "show"}});
        auto said = program.read([](const nlohmann::json&) { return false; }, 10s);
        EXPECT_EQ(ops(said), std::vector<std::string>{"other_version"}) << "no window, and nothing else";
        if (!said.empty()) {
            EXPECT_EQ(gtk::text_field(said.front(), "version"), program_version());
        }
        EXPECT_TRUE(program.ends_within(10s));
    }
}

// The app starts a window program of another version (a stand-in: it answers as the new
// version's program does): the app is told its bundle was replaced, with the path it was
// started from, and goes on.
TEST(GtkShell, AWindowProgramOfAnotherVersionTellsTheAppItsBundleWasReplaced) {
    SKIP_WITHOUT_DISPLAY();
    auto stand_in = shell_environment().root / "other-version-window";
    std::ofstream(stand_in) << "#!/bin/sh\nread hello <&3\n"
                               "printf '%s\\n' '{\"op\":\"other_version\",\"version\":\"99.0.0\"}' >&3\n";
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
    std::string saved = std::getenv("CORVANE_WINDOW_PROGRAM") ? std::getenv("CORVANE_WINDOW_PROGRAM") : "";
    setenv("CORVANE_WINDOW_PROGRAM", stand_in.c_str(), 1);
    ShellRun run;
    run.hooks.bundle_replaced = [&](const std::string& program) { run.record.add("replaced", program); };
    run.run([&] {
        run.shell->show();
        ASSERT_TRUE(run.record.wait_for("replaced"));
        auto replaced = run.record.all("replaced");
        EXPECT_EQ(replaced.front(), std::filesystem::read_symlink("/proc/self/exe").string());
        auto answered = run.on_main<bool>([] { return true; });
        EXPECT_TRUE(answered) << "the app goes on";
    });
    setenv("CORVANE_WINDOW_PROGRAM", saved.c_str(), 1);
}

}  // namespace
}  // namespace corvane::testing
