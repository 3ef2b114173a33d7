/*
 * Keeps the job settings in one group of a key file. Loading starts from the defaults and
 * overwrites a setting only when its key is present and its value makes sense, so one bad value
 * costs only itself, while a file that cannot be read or parsed leaves all the defaults. Bad keys
 * are gathered during the load and reported together, at most once for each SettingsFile. Saving
 * loads the present file first, changes the keys it owns and writes the whole text back in one
 * durable step.
 */
#include "shell/gtk/tray_program/settings_file.h"

#include "shell/engine_load.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "base/durable_file.h"

namespace corvane::gtk {
namespace {

constexpr const char* GROUP = "jobs";

// Read in both directions: loading looks up the choice for a name, saving the name for a choice. A
// choice without a row here would be saved without an error and leave the old "hours" value in the
// file.
constexpr std::pair<const char*, RunHours> HOURS_NAMES[] = {
    {"any", RunHours::AnyTime},
    {"night", RunHours::AtNight},
    {"outside-working-hours", RunHours::OutsideWorkingHours},
    {"custom", RunHours::Custom},
};

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Reads one key at a time into a setting that already holds its default. A missing key leaves the
// setting alone without a word; a bad value leaves it alone too, but puts the key on the list of
// problems.
struct Reader {
    GKeyFile* file;
    std::string problems;

    void flag(const char* key, bool& value) {
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        GError* error = nullptr;
        gboolean read = g_key_file_get_boolean(file, GROUP, key, &error);
        // The value returned on failure is FALSE, the same as a real "false", so only the error
        // tells them apart.
        if (error) {
            note(key);
            g_error_free(error);
            return;
        }
        value = read;
    }

    void idle_minutes(int& value) {
        const char* key = "idle-minutes";
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        GError* error = nullptr;
        int read = g_key_file_get_integer(file, GROUP, key, &error);
        bool offered = false;
        // A failed read returns 0, so the error is checked with each choice; otherwise text that
        // is no number could pass for a choice of 0.
        for (int choice : IDLE_MINUTE_CHOICES) offered = offered || (!error && choice == read);
        if (error) g_error_free(error);
        if (offered)
            value = read;
        else
            note(key);
    }

    void processor_limit(int& value) {
        const char* key = "processor-limit";
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        GError* error = nullptr;
        int read = g_key_file_get_integer(file, GROUP, key, &error);
        bool offered = false;
        // Only the listed choices are taken: a number between two of them is not rounded but noted
        // as a problem.
        for (int choice : PROCESSOR_LIMIT_CHOICES) offered = offered || (!error && choice == read);
        if (error) g_error_free(error);
        if (offered)
            value = read;
        else
            note(key);
    }

    void snooze(std::optional<std::chrono::system_clock::time_point>& value) {
        const char* key = "snooze-until";
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        gchar* text = g_key_file_get_string(file, GROUP, key, nullptr);
        // With no default time zone given, GLib refuses a time that names none:
        // "2030-01-01T08:00:00Z" is read, the same text without the "Z" is noted as a problem.
        GDateTime* time = text ? g_date_time_new_from_iso8601(text, nullptr) : nullptr;
        g_free(text);
        if (!time) {
            note(key);
            return;
        }
        value = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(time)));
        g_date_time_unref(time);
    }

    // Custom windows are read before the choice of hours, because the choice "custom" is accepted
    // only when there are windows to go with it.
    void hours(RunHours& value, WeekHours& custom) {
        if (g_key_file_has_key(file, GROUP, "custom-hours", nullptr)) {
            gchar* text = g_key_file_get_string(file, GROUP, "custom-hours", nullptr);
            auto read = text ? parse_week_hours(text) : std::nullopt;
            g_free(text);
            if (read)
                custom = *read;
            else
                note("custom-hours");
        }
        const char* key = "hours";
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        gchar* text = g_key_file_get_string(file, GROUP, key, nullptr);
        std::string read = text ? text : "";
        g_free(text);
        for (const auto& [name, choice] : HOURS_NAMES)
            if (read == name) {
                // Leaves the loop for the note below: "custom" without windows counts as a bad
                // value, and the hours keep their default.
                if (choice == RunHours::Custom && custom.windows.empty()) break;
                value = choice;
                return;
            }
        note(key);
    }

    // Joins the keys with commas: "idle-minutes", then "hours", gives "idle-minutes, hours".
    void note(const char* key) { problems += problems.empty() ? key : std::string(", ") + key; }
};

}  // namespace

std::string SettingsFile::default_path() {
    gchar* path = g_build_filename(g_get_user_config_dir(), "corvane", "settings.ini", nullptr);
    std::string result(path);
    g_free(path);
    return result;
}

void SettingsFile::complain(const std::string& what) {
    // One message for the life of this object, so repeated loads of the same bad file do not fill
    // standard error.
    if (complained_) return;
    complained_ = true;
    std::fprintf(stderr, "corvane: %s: %s; the defaults hold until a setting is changed\n", path_.c_str(),
                 what.c_str());
}

JobSettings SettingsFile::load() {
    JobSettings settings;
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_NONE, &error)) {
        // No file is the normal state before the first save, so it is not reported.
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        if (!missing) complain(std::string("cannot be read (") + error->message + ")");
        g_error_free(error);
        return settings;
    }
    Reader reader{file.get(), {}};
    reader.flag("pause-on-battery", settings.pause_on_battery);
    reader.flag("pause-in-power-saver", settings.pause_in_power_saver);
    reader.flag("pause-while-in-use", settings.pause_while_in_use);
    reader.idle_minutes(settings.idle_minutes);
    reader.snooze(settings.snooze_until);
    reader.processor_limit(settings.processor_limit);
    reader.flag("slow-down-when-hot", settings.slow_down_when_hot);
    reader.flag("pause-on-metered", settings.pause_on_metered);
    reader.flag("pause-while-gaming", settings.pause_while_gaming);
    reader.hours(settings.hours, settings.custom_hours);
    // Everything readable has been applied by now; only the keys listed here keep their defaults.
    if (!reader.problems.empty()) complain("values that make no sense: " + reader.problems);
    return settings;
}

// Returns nothing on success, otherwise a message that names the path.
std::optional<std::string> SettingsFile::save(const JobSettings& settings) {
    KeyFile file(g_key_file_new());
    // Other groups and comments of a readable file stay; a damaged one is replaced whole.
    g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_boolean(file.get(), GROUP, "pause-on-battery", settings.pause_on_battery);
    g_key_file_set_boolean(file.get(), GROUP, "pause-in-power-saver", settings.pause_in_power_saver);
    g_key_file_set_boolean(file.get(), GROUP, "pause-while-in-use", settings.pause_while_in_use);
    g_key_file_set_integer(file.get(), GROUP, "idle-minutes", settings.idle_minutes);
    g_key_file_set_integer(file.get(), GROUP, "processor-limit", settings.processor_limit);
    g_key_file_set_boolean(file.get(), GROUP, "slow-down-when-hot", settings.slow_down_when_hot);
    if (settings.snooze_until) {
        // The file holds whole seconds in UTC: a snooze until 08:00:05.7 is written as 08:00:05.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.snooze_until->time_since_epoch());
        GDateTime* time = g_date_time_new_from_unix_utc(seconds.count());
        gchar* text = time ? g_date_time_format_iso8601(time) : nullptr;
        if (text) g_key_file_set_string(file.get(), GROUP, "snooze-until", text);
        g_free(text);
        if (time) g_date_time_unref(time);
    } else {
        // The old file was loaded above, so a snooze that has been lifted must be taken out or the
        // next load would bring it back.
        g_key_file_remove_key(file.get(), GROUP, "snooze-until", nullptr);
    }
    g_key_file_set_boolean(file.get(), GROUP, "pause-on-metered", settings.pause_on_metered);
    g_key_file_set_boolean(file.get(), GROUP, "pause-while-gaming", settings.pause_while_gaming);
    for (const auto& [name, choice] : HOURS_NAMES)
        if (choice == settings.hours) g_key_file_set_string(file.get(), GROUP, "hours", name);
    // custom-hours is the user's to write: the app only reads it, and it stays as written.
    gchar* folder = g_path_get_dirname(path_.c_str());
    // A folder that already exists counts as success and keeps its mode; new ones are open to the
    // user alone.
    int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    if (made != 0) return "cannot create the folder of " + path_ + ": " + g_strerror(errno);
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    // Never half a file, nor an empty one after a power cut.
    auto error = write_file_durably(path_, std::string_view(data, length));
    g_free(data);
    if (!error) return std::nullopt;
    return "cannot write " + path_ + ": " + error.message();
}

}  // namespace corvane::gtk
