#include "lib/launch_at_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app_names.h"
#include "base/child_process.h"
#include "base/durable_file.h"
#include "base/embedded.h"
#include "base/text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* PRODUCT_NAME = "Corvane";
constexpr const char* HIDDEN_FLAG = "--hidden";
// Anything larger is not a registration this app wrote.
constexpr std::size_t MAX_ENTRY_BYTES = 1 << 20;

Result<fs::path> home_folder(const Env& env) {
    if (!env.home || env.home->empty()) return Error{"could not find the home folder: HOME is not set"};
    return fs::path(*env.home);
}

// The path as the user knows it, with the home folder written as "~".
std::string display(const Env& env, const fs::path& path) {
    std::string text = path.string();
    if (env.home && !env.home->empty()) {
        std::string prefix = fs::path(*env.home).string();
        if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/')
            text = "~" + text.substr(prefix.size());
    }
    return utf8_lossy(text);
}

Error file_error(const Env& env, const char* action, const fs::path& path, const std::string& reason) {
    return Error{std::string("could not ") + action + " " + display(env, path) + ": " + reason};
}

bool is_absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// A reader sees the old entry or the new one, never half of one, also after a power cut.
Result<void> write_atomically(const Env& env, const fs::path& path, std::string_view content) {
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (made) return file_error(env, "write", path, made.message());
    if (auto error = write_file_durably(path, content, 0644)) return file_error(env, "write", path, error.message());
    return {};
}

// The file's content, nothing when it does not exist (or is too large to be one of ours).
Result<std::optional<std::string>> read_entry(const Env& env, const fs::path& path) {
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (is_absent(errno)) return std::optional<std::string>();
        return file_error(env, "read", path, system_error_text(errno));
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return file_error(env, "read", path, system_error_text(errno));
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > MAX_ENTRY_BYTES)
        return std::optional<std::string>();
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t count = read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return file_error(env, "read", path, system_error_text(errno));
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
        if (content.size() > MAX_ENTRY_BYTES) return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(content));
}

// A registration is one file: what it holds, where it lives, and whether a file found there is a
// live registration of this program.
class FileRegistration : public LaunchAtLogin {
public:
    FileRegistration(std::string executable, Env env) : executable_(std::move(executable)), env_(std::move(env)) {}

    Result<void> enable() override {
        // The entry is UTF-8 text; a path that is not cannot be written into it faithfully.
        if (!is_valid_utf8(executable_))
            return Error{"cannot register a program whose path is not valid UTF-8: " + utf8_lossy(executable_)};
        auto path = location();
        if (!path) return Error{path.error()};
        return write_atomically(env_, path.value(), content());
    }

    Result<void> disable() override {
        auto path = location();
        if (!path) return Error{path.error()};
        if (unlink(path.value().c_str()) != 0 && !is_absent(errno))
            return file_error(env_, "remove", path.value(), system_error_text(errno));
        return {};
    }

    Result<bool> is_enabled() override {
        auto path = location();
        if (!path) return Error{path.error()};
        auto found = read_entry(env_, path.value());
        if (!found) return Error{found.error()};
        return found.value().has_value() && registers_this_program(*found.value());
    }

protected:
    virtual Result<fs::path> location() const = 0;
    virtual std::string content() const = 0;
    virtual bool registers_this_program(const std::string& found) const = 0;

    const std::string executable_;
    const Env env_;  // HOME and XDG_CONFIG_HOME
};

// One argument of an Exec line, quoted as desktop entries require: inside double quotes, " ` $
// and \ take a backslash, and % is doubled so it is never read as a field code.
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// A string value of a key file: backslashes and control characters as escapes.
std::string key_file_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

class XdgAutostart final : public FileRegistration {
public:
    using FileRegistration::FileRegistration;

protected:
    Result<fs::path> location() const override {
        // XDG base directories must be absolute: a relative XDG_CONFIG_HOME is ignored.
        const auto& config = env_.config_home;
        if (config && fs::path(*config).is_absolute()) return fs::path(*config) / "autostart" / file_name();
        auto home = home_folder(env_);
        if (!home) return Error{home.error()};
        return home.value() / ".config" / "autostart" / file_name();
    }

    std::string content() const override {
        return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + PRODUCT_NAME + "\n" +
               comment_lines() + "Exec=" + exec_line() + "\n" + "Terminal=false\n" +
               "X-GNOME-Autostart-enabled=true\n" + "Hidden=false\n";
    }

    // An entry in the [Desktop Entry] group that starts this program and that the desktop has
    // not switched off (Hidden=true, or GNOME's own switch).
    bool registers_this_program(const std::string& found) const override {
        bool in_entry = false;
        bool starts_this_program = false;
        bool switched_off = false;
        std::string_view rest = found;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string line = trim(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '[') {
                in_entry = line == "[Desktop Entry]";
                continue;
            }
            auto equals = line.find('=');
            if (!in_entry || equals == std::string::npos) continue;
            std::string key = trim(std::string_view(line).substr(0, equals));
            std::string value = trim(std::string_view(line).substr(equals + 1));
            if (key == "Exec") starts_this_program = value == exec_line();
            if (key == "Hidden" && value == "true") switched_off = true;
            if (key == "X-GNOME-Autostart-enabled" && value == "false") switched_off = true;
        }
        return starts_this_program && !switched_off;
    }

private:
    static std::string file_name() { return std::string(PRODUCT_NAME) + ".desktop"; }
    // The launcher's comment, in English and in every language with a catalog (Comment[de]=…), as
    // the build made them from the launcher's template and the catalogs.
    static std::string comment_lines() {
        std::string english;
        std::string translated;
        std::string_view rest = embedded("launcher.desktop").value_or("");
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (line.starts_with("Comment=")) english = std::string(line) + "\n";
            if (line.starts_with("Comment[")) translated += std::string(line) + "\n";
        }
        return english + translated;
    }
    std::string exec_line() const { return key_file_value(exec_argument(executable_) + " " + HIDDEN_FLAG); }
};

std::string xml_escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

class LaunchAgent final : public FileRegistration {
public:
    using FileRegistration::FileRegistration;

protected:
    Result<fs::path> location() const override {
        auto home = home_folder(env_);
        if (!home) return Error{home.error()};
        return home.value() / "Library" / "LaunchAgents" / (std::string(APP_IDENTIFIER) + ".plist");
    }

    std::string content() const override {
        return std::string(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n"
                   "<dict>\n"
                   "  <key>Label</key>\n"
                   "  <string>") +
               APP_IDENTIFIER +
               "</string>\n"
               "  <key>ProgramArguments</key>\n"
               "  <array>\n"
               "    <string>" +
               xml_escaped(executable_) +
               "</string>\n"
               "    <string>" +
               HIDDEN_FLAG +
               "</string>\n"
               "  </array>\n"
               "  <key>RunAtLoad</key>\n"
               "  <true/>\n"
               "</dict>\n"
               "</plist>\n";
    }

    // The agent is this app's own file: anything but what enable() writes (another program, a
    // Disabled key, RunAtLoad switched off) is not a live registration of this program.
    bool registers_this_program(const std::string& found) const override { return found == content(); }
};

}  // namespace

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(const std::string& executable, const Env& env) {
    return std::make_unique<XdgAutostart>(executable, env);
}

std::unique_ptr<LaunchAtLogin> make_launch_agent(const std::string& executable, const Env& env) {
    return std::make_unique<LaunchAgent>(executable, env);
}

std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::string& executable, const Env& env) {
#ifdef __APPLE__
    return make_launch_agent(executable, env);
#else
    return make_xdg_autostart(executable, env);
#endif
}

}  // namespace corvane
