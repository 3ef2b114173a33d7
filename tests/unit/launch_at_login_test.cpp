// Launch at login: the XDG autostart entry and the macOS launch agent, as files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/child_process.h"
#include "lib/launch_at_login.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;

// A path without characters that need escaping, so the expected entries can be written out
// plainly.
const std::string PROGRAM = "/opt/Corvane.app/Contents/MacOS/corvane";

// A file that does not exist reads as an empty string, which lets a test poll for one that another
// process has yet to write.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates the parent folders and replaces what the file held. The stream is a temporary, so the
// content is flushed and the file closed before the function returns.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Runs a program with a bound and answers what it printed, or nothing when it failed.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
    auto child = spawn_child(argv, {.out = Stream::Pipe, .err = Stream::Null});
    if (!child) return std::nullopt;
    std::string output;
    // Read on a second thread, so that this one can wait with a bound while the pipe is still
    // open.
    auto reading = std::async(std::launch::async, [&] {
        read_lines(child.value().out.get(), [&](std::string line) { output += line + "\n"; });
    });
    // After 20 s the child is killed, which closes its end of the pipe and lets the reader finish.
    // It has not been reaped yet, so the pid still belongs to it.
    if (reading.wait_for(20s) != std::future_status::ready) kill(child.value().pid, SIGKILL);
    // The reader appends to output by reference, so it must have finished before the string is
    // used or goes out of scope.
    reading.wait();
    // A nonzero exit gives nothing, even when there was output. A caller that wants the output of
    // a failing program has to make the command itself succeed.
    return wait_and_reap(child.value().pid) == 0 ? std::optional(output) : std::nullopt;
}

class LaunchAtLoginXdg : public ::testing::Test {
protected:
    fs::path entry() const { return home.path() / ".config" / "autostart" / "Corvane.desktop"; }
    // The temporary HOME and no XDG_CONFIG_HOME, unless given.
    Env env(std::optional<std::string> config_home = std::nullopt) const {
        Env env;
        env.home = home.path().string();
        env.config_home = std::move(config_home);
        return env;
    }

    TempHome home;
};

TEST_F(LaunchAtLoginXdg, EnableWritesTheEntryDisableRemovesIt) {
    auto registration = make_xdg_autostart(PROGRAM, env());
    EXPECT_FALSE(registration->is_enabled().value());

    ASSERT_TRUE(registration->enable().ok());
    auto written = read(entry());
    // The comment in every language with a catalog sits between the English one and Exec.
    auto translated_start = written.find("Comment[");
    // The entry is checked in three pieces: the text before the first translation and the text
    // from Exec on must match exactly. Between them only two languages are looked for, so another
    // translation does not break the test.
    auto exec_start = written.find("Exec=");
    ASSERT_NE(translated_start, std::string::npos) << written;
    EXPECT_EQ(written.substr(0, translated_start),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Corvane\n"
              "Comment=Turns this computer into a worker of the Corvane compute service\n");
    EXPECT_THAT(written.substr(translated_start, exec_start - translated_start),
                ::testing::AllOf(::testing::HasSubstr("Comment[de]=Macht diesen Computer zu einem Worker"),
                                 ::testing::HasSubstr("Comment[ar]=")));
    EXPECT_EQ(written.substr(exec_start),
              "Exec=\"/opt/Corvane.app/Contents/MacOS/corvane\" --hidden\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n"
              "Hidden=false\n");
    EXPECT_TRUE(registration->is_enabled().value());
    ASSERT_TRUE(registration->enable().ok());  // again: still one entry, no temporary left behind
    // The whole folder is listed, since a look at the entry alone would not show a leftover
    // temporary file.
    EXPECT_EQ(folder_listing(entry().parent_path()), std::vector<std::string>{"Corvane.desktop"});

    ASSERT_TRUE(registration->disable().ok());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(registration->is_enabled().value());
    EXPECT_TRUE(registration->disable().ok()) << "removing what is not there is fine";
}

TEST_F(LaunchAtLoginXdg, AnAbsoluteXdgConfigHomeIsHonouredAndARelativeOneIgnored) {
    fs::path config = home.path() / "elsewhere";
    ASSERT_TRUE(make_xdg_autostart(PROGRAM, env(config.string()))->enable().ok());
    EXPECT_TRUE(fs::exists(config / "autostart" / "Corvane.desktop"));
    EXPECT_FALSE(fs::exists(entry()));

    auto relative = make_xdg_autostart(PROGRAM, env("relative/config"));
    // The entry under the absolute folder exists by now, but this registration looks in ~/.config,
    // where nothing has been written yet.
    EXPECT_FALSE(relative->is_enabled().value());
    ASSERT_TRUE(relative->enable().ok());
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(LaunchAtLoginXdg, OnlyALiveEntryForThisProgramCountsAsEnabled) {
    auto registration = make_xdg_autostart(PROGRAM, env());
    const std::string exec = "Exec=\"" + PROGRAM + "\" --hidden\n";
    // The second case has a comment first, CRLF line ends and spaces around the equals signs, and
    // still counts. The others each fail on one point: switched off by either key, another
    // program, no --hidden argument, the wrong group, or nothing at all.
    const std::pair<std::string, bool> cases[] = {
        {"[Desktop Entry]\nName=Corvane\n" + exec, true},
        {"# edited by hand\n[Desktop Entry]\r\nName = Corvane\r\nExec = \"" + PROGRAM + "\" --hidden\r\n", true},
        {"[Desktop Entry]\n" + exec + "Hidden=true\n", false},
        {"[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=\"/usr/bin/other\" --hidden\n", false},
        {"[Desktop Entry]\nExec=\"" + PROGRAM + "\"\n", false},
        {"[Other Group]\n" + exec, false},
        {"", false},
    };
    for (const auto& [content, enabled] : cases) {
        write(entry(), content);
        auto answer = registration->is_enabled();
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value(), enabled) << content;
    }
    ASSERT_TRUE(registration->enable().ok());
    EXPECT_TRUE(registration->is_enabled().value()) << "enable replaces an entry that was switched off";
}

TEST_F(LaunchAtLoginXdg, ThePathIsQuotedSoTheDesktopStartsExactlyThisProgram) {
    // A program whose path holds everything that needs quoting, started the way the desktop
    // starts autostart entries. It records the arguments it was given.
    fs::path folder = home.path() / "My Apps $HOME `x` \\ \"q\"";
    fs::path program = folder / "corvane";
    fs::path record = home.path() / "arguments";
    // The script writes the path it was started by and then its arguments, one per line, so a path
    // split at its spaces or expanded by a shell would show in the record.
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    auto registration = make_xdg_autostart(program.string(), env());
    ASSERT_TRUE(registration->enable().ok());
    EXPECT_TRUE(registration->is_enabled().value());
    if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    ASSERT_TRUE(output_of({"/usr/bin/gio", "launch", entry().string()}).has_value()) << read(entry());
    // The program may still be running when gio returns, so the record is polled for up to 250
    // times 20 ms, five seconds. Waiting for its last line avoids comparing a half-written file.
    for (int i = 0; i < 250 && !read(record).ends_with("\n--hidden\n"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read(record), program.string() + "\n--hidden\n");
}

// Desktops skip an autostart entry they cannot parse, so every entry must pass the validator of
// the desktop-entry standard, whatever the program's path holds.
TEST_F(LaunchAtLoginXdg, TheEntryPassesDesktopFileValidate) {
    const char* validator = "/usr/bin/desktop-file-validate";
    ASSERT_TRUE(fs::exists(validator)) << "desktop-file-validate is missing: scripts/setup installs desktop-file-utils";
    // Besides the plain path: shell characters and quotes, a percent sign, letters outside ASCII,
    // and a tab.
    const std::string programs[] = {
        PROGRAM,
        "/home/me/My Apps $HOME `x` \\ \"q\"/corvane",
        "/opt/100% done/corvane",
        "/home/m\u00e9lanie/\u30a2\u30d7\u30ea/corvane",
        "/opt/tab\there/corvane",
    };
    for (const auto& program : programs) {
        ASSERT_TRUE(make_xdg_autostart(program, env())->enable().ok()) << program;
        // The entry's path is passed as $0, so the shell does not parse it. The exit status is
        // printed because output_of drops the output of a failing command, and stderr is merged
        // because it discards that stream.
        auto report =
            output_of({"/bin/sh", "-c", std::string(validator) + " \"$0\" 2>&1; echo \"exit $?\"", entry().string()});
        ASSERT_TRUE(report.has_value()) << program;
        // An exact match also means that the validator printed nothing, so even a warning fails
        // the test.
        EXPECT_EQ(*report, "exit 0\n") << program << "\n" << read(entry());
    }
}

TEST_F(LaunchAtLoginXdg, PercentSignsAreDoubledAndLineBreaksEscaped) {
    auto registration = make_xdg_autostart("/opt/100% \\ new\nline/corvane", env());
    ASSERT_TRUE(registration->enable().ok());
    // The single backslash becomes four: it is doubled inside the quoted argument, and both are
    // doubled again as part of a desktop-entry string. The line break becomes a backslash and an
    // n, because a real one would end the Exec line. The percent sign is doubled because a single
    // one starts a field code.
    EXPECT_NE(read(entry()).find("\nExec=\"/opt/100%% \\\\\\\\ new\\nline/corvane\" --hidden\n"), std::string::npos)
        << read(entry());
    // Reading has to undo every step of the escaping, or the entry would not be recognised as
    // belonging to this program.
    EXPECT_TRUE(registration->is_enabled().value());
}

TEST_F(LaunchAtLoginXdg, FailuresAnswerWhatCouldNotBeDone) {
    auto registration = make_xdg_autostart(PROGRAM, env());
    write(home.path() / ".config" / "autostart", "a file where the folder belongs");
    auto enabled = registration->enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(), "could not write ~/.config/autostart/Corvane.desktop: Not a directory");
    // With a file in the place of the folder there can be no entry, so the answer is a plain false
    // and not an error.
    EXPECT_FALSE(registration->is_enabled().value());

    // The file has to go first, or the folders for the next case could not be created.
    fs::remove(home.path() / ".config" / "autostart");
    write(entry() / "inside", "");  // a folder where the entry belongs
    auto disabled = registration->disable();
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error(), "could not remove ~/.config/autostart/Corvane.desktop: Is a directory");

    // The byte 0xFF cannot occur in UTF-8. The message shows it as the replacement character
    // U+FFFD, the bytes EF BF BD, so the error text itself stays valid UTF-8.
    auto unreadable = make_xdg_autostart("/opt/bad\xff/corvane", env())->enable();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(),
              "cannot register a program whose path is not valid UTF-8: /opt/bad\xEF\xBF\xBD/corvane");

    // Without HOME there is no place to look, so even the question whether it is enabled fails,
    // unlike a missing entry, which answers false.
    Env homeless_env;  // no HOME
    auto homeless = make_xdg_autostart(PROGRAM, homeless_env)->is_enabled();
    ASSERT_FALSE(homeless.ok());
    EXPECT_EQ(homeless.error(), "could not find the home folder: HOME is not set");
}

TEST(LaunchAtLoginAgent, EnableWritesALaunchAgentForThisProgram) {
    TempHome home;
    // The ampersand and the angle brackets have a meaning in XML and must be escaped in the file,
    // and the space must not split the path.
    const std::string program = "/Applications/A&B <Tools>/Corvane.app/Contents/MacOS/corvane";
    auto agent = make_launch_agent(program, home.env());
    fs::path plist = home.path() / "Library" / "LaunchAgents" / "app.corvane.engine.plist";
    EXPECT_FALSE(agent->is_enabled().value());

    ASSERT_TRUE(agent->enable().ok());
    EXPECT_EQ(read(plist),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key>\n"
              "  <string>app.corvane.engine</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array>\n"
              "    <string>/Applications/A&amp;B &lt;Tools&gt;/Corvane.app/Contents/MacOS/corvane</string>\n"
              "    <string>--hidden</string>\n"
              "  </array>\n"
              "  <key>RunAtLoad</key>\n"
              "  <true/>\n"
              "</dict>\n"
              "</plist>\n");
    EXPECT_TRUE(agent->is_enabled().value());
    // The agent file exists, but it names a different program, so it does not count as enabled for
    // this one.
    EXPECT_FALSE(make_launch_agent("/Applications/Other.app/Contents/MacOS/other", home.env())->is_enabled().value());

    // A property-list reader sees the same program and arguments.
    if (fs::exists("/usr/bin/python3")) {
        // Runs only where python3 is installed. A file that plistlib cannot parse raises an
        // exception, so the script exits nonzero and output_of answers nothing.
        auto parsed = output_of({"/usr/bin/python3", "-c",
                                 "import plistlib, sys\n"
                                 "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                 "print(p['Label']); print(p['RunAtLoad'])\n"
                                 "print('\\n'.join(p['ProgramArguments']))\n",
                                 plist.string()});
        ASSERT_TRUE(parsed.has_value());
        // The parser has undone the XML escaping, so the program comes back as it was given, with
        // --hidden as an argument of its own.
        EXPECT_EQ(*parsed, "app.corvane.engine\nTrue\n" + program + "\n--hidden\n");
    }

    ASSERT_TRUE(agent->disable().ok());
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(agent->is_enabled().value());
}

}  // namespace
}  // namespace corvane
