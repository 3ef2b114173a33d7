/*
 * Keeps the job settings in the "jobs" group of a GLib key file. Loading starts from the defaults
 * of JobSettings and replaces a value only when its key is present and usable. Saving reads the
 * present file first, sets the app's keys over it and writes the whole text back. Both directions
 * take the on/off keys from the CONDITIONS table, so a row with a setting needs no code here.
 */
#include "jobs/settings_store.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "base/durable_file.h"
#include "jobs/conditions.h"

namespace corvane {
namespace {

constexpr const char* GROUP = "jobs";

// The names serve reading and writing alike: after a change here, a file saved with the old name
// is complained of and read as any time.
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

// Each reading method leaves its value alone when the key is missing or unusable; an unusable one
// is also noted, so that load can name them all in one complaint.
struct Reader {
    GKeyFile* file;
    std::string problems;

    void flag(const char* key, bool& value) {
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        GError* error = nullptr;
        gboolean read = g_key_file_get_boolean(file, GROUP, key, &error);
        // The error has to be asked: GLib returns FALSE both for a stored false and for text that
        // is no boolean.
        if (error) {
            note(key);
            g_error_free(error);
            return;
        }
        value = read;
    }

    template <size_t N>
    void choice(const char* key, const int (&choices)[N], int& value) {
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        GError* error = nullptr;
        int read = g_key_file_get_integer(file, GROUP, key, &error);
        // A number must also be on offer: idle-minutes=5 parses, but is none of 1, 3, 10 and 30,
        // so the default 3 stays and the key is noted.
        bool fits = !error && offered(choices, read);
        if (error) g_error_free(error);
        if (fits)
            value = read;
        else
            note(key);
    }

    void snooze(std::optional<std::chrono::system_clock::time_point>& value) {
        const char* key = "snooze-until";
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        gchar* text = g_key_file_get_string(file, GROUP, key, nullptr);
        // No default time zone is given, so GLib refuses a text without one: 2030-01-01T10:00:00
        // is noted, 2030-01-01T10:00:00Z is read.
        GDateTime* time = text ? g_date_time_new_from_iso8601(text, nullptr) : nullptr;
        g_free(text);
        if (!time) {
            note(key);
            return;
        }
        value = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(time)));
        g_date_time_unref(time);
    }

    void hours(RunHours& value, WeekHours& custom) {
        // The windows are read before the choice of hours, because the custom choice below is
        // accepted only when there are some.
        if (g_key_file_has_key(file, GROUP, "custom-hours", nullptr)) {
            gchar* text = g_key_file_get_string(file, GROUP, "custom-hours", nullptr);
            auto read = text ? parse_week_hours(text) : std::nullopt;
            g_free(text);
            if (read)
                custom = *read;
            else
                note("custom-hours");
        }
        const char* key = row_of(Condition::Hours).key;
        if (!g_key_file_has_key(file, GROUP, key, nullptr)) return;
        gchar* text = g_key_file_get_string(file, GROUP, key, nullptr);
        std::string read = text ? text : "";
        g_free(text);
        for (const auto& [name, choice] : HOURS_NAMES)
            if (read == name) {
                // Custom without windows leaves the loop for the note below, and the hours keep
                // their default, any time.
                if (choice == RunHours::Custom && custom.windows.empty()) break;
                value = choice;
                return;
            }
        note(key);
    }

    void note(const char* key) { problems += problems.empty() ? key : std::string(", ") + key; }
};

}  // namespace

std::string SettingsFile::path_for(const Env& env) {
    return env.config_folder().value_or(g_get_user_config_dir()) + "/corvane/settings.ini";
}

void SettingsFile::complain(const std::string& what) {
    // One complaint for each object: later loads with problems stay quiet.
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
        // A missing file is normal before the first save, so it gives the defaults without a
        // complaint.
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        if (!missing) complain(std::string("cannot be read (") + error->message + ")");
        g_error_free(error);
        return settings;
    }
    Reader reader{file.get(), {}};
    for (const auto& row : CONDITIONS)
        if (row.setting) reader.flag(row.key, settings.*row.setting);
    reader.choice("idle-minutes", IDLE_MINUTE_CHOICES, settings.idle_minutes);
    reader.snooze(settings.snooze_until);
    reader.choice("processor-limit", PROCESSOR_LIMIT_CHOICES, settings.processor_limit);
    reader.hours(settings.hours, settings.custom_hours);
    if (!reader.problems.empty()) complain("values that make no sense: " + reader.problems);
    return settings;
}

// Returns nothing on success, else the reason. After a failure the job gate keeps its old stored
// copy, so its next store_settings tries again even if no setting changed in between.
std::optional<std::string> SettingsFile::save(const JobSettings& settings) {
    KeyFile file(g_key_file_new());
    // Other groups and comments of a readable file stay; a damaged one is replaced whole.
    g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    for (const auto& row : CONDITIONS)
        if (row.setting) g_key_file_set_boolean(file.get(), GROUP, row.key, settings.*row.setting);
    g_key_file_set_integer(file.get(), GROUP, "idle-minutes", settings.idle_minutes);
    g_key_file_set_integer(file.get(), GROUP, "processor-limit", settings.processor_limit);
    if (settings.snooze_until) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.snooze_until->time_since_epoch());
        GDateTime* time = g_date_time_new_from_unix_utc(seconds.count());
        gchar* text = time ? g_date_time_format_iso8601(time) : nullptr;
        if (text) g_key_file_set_string(file.get(), GROUP, "snooze-until", text);
        g_free(text);
        if (time) g_date_time_unref(time);
    } else {
        // The old file's keys were loaded above, so an ended snooze has to be taken out, or it
        // would be written back.
        g_key_file_remove_key(file.get(), GROUP, "snooze-until", nullptr);
    }
    for (const auto& [name, choice] : HOURS_NAMES)
        if (choice == settings.hours) g_key_file_set_string(file.get(), GROUP, row_of(Condition::Hours).key, name);
    // custom-hours is the user's to write: the app only reads it, and it stays as written.
    gchar* folder = g_path_get_dirname(path_.c_str());
    // An existing folder counts as success; folders made here are open to the user alone.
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

}  // namespace corvane
