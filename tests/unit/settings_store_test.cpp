// The settings key file: defaults for what is missing or damaged, said once, and written whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jobs/settings_store.h"
#include "support/durable_trace.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using testing::TempDir;

// Reads the bytes untranslated, so comparisons are exact. A file that cannot be opened gives an
// empty string, and the checks that look for text in it then fail instead of throwing.
std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// An ofstream makes a file but not its folders, so those come first. The stream is a temporary
// that closes at the end of its statement: the content is on the file before the next line of a
// test loads it. Content already there is replaced, not added to.
void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(SettingsFile, WhatCannotBeReadMeansTheDefaultsSaidOnce) {
    TempDir dir;
    auto path = dir.path() / "corvane" / "settings.ini";
    struct Case {
        const char* name;
        std::optional<std::string> content;
        JobSettings expected;
        bool said;
    };
    // Differs from the defaults in one field, so the case that uses it shows both that the good
    // value is taken and that the bad idle-minutes beside it falls back on its own.
    JobSettings only_in_use;
    only_in_use.pause_while_in_use = true;
    // nullopt stands for no file at all. A missing file and a file with no [jobs] group both give
    // the defaults silently, since neither is damaged; a complaint is expected just where
    // something was there and could not be used.
    const Case cases[] = {
        {"missing", std::nullopt, {}, false},
        {"not a key file", "pause-on-battery=false\n\x01\x02 garbage", {}, true},
        {"values that make no sense",
         "[jobs]\npause-on-battery=maybe\nidle-minutes=7\nsnooze-until=soon\n"
         "processor-limit=33\nslow-down-when-hot=hot\n",
         {},
         true},
        {"one good value among bad ones", "[jobs]\npause-while-in-use=true\nidle-minutes=x\n", only_in_use, true},
        {"other groups only", "[later]\nkey=1\n", {}, false},
    };
    for (const auto& c : cases) {
        // The cases share one path. Without this, a case with no content would load what the case
        // before it had written. Removing a file that is not there is no error.
        std::filesystem::remove(path);
        if (c.content) write(path, *c.content);
        // A new object for each case: the complaint is expected once per object, and a later case
        // at the same path must be heard again.
        SettingsFile file(path.string());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(file.load(), c.expected) << c.name;
        // The result is of no interest here. This second load is what gives "said once" its
        // meaning: a repeated complaint would make two lines in the captured text.
        file.load();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.empty(), !c.said) << c.name << ": " << said;
        EXPECT_EQ(said.find(path.string()) != std::string::npos, c.said) << c.name << ": names the file";
        // Lines are counted, not bad values. The case with five senseless values still has to give
        // one line in all, over both loads.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said ? 1 : 0) << c.name << ": said once";
        // Compared after both loads, so neither may have tidied or completed the file. The missing
        // case has no content to compare with.
        if (c.content) {
            EXPECT_EQ(read(path), *c.content) << c.name << ": a load never rewrites the file";
        }
    }
}

TEST(SettingsFile, ASaveIsReadBackAndReplacesADamagedFileWholeButKeepsOtherGroups) {
    TempDir dir;
    auto path = dir.path() / "config" / "corvane" / "settings.ini";  // folders made on save
    JobSettings settings;
    settings.pause_on_battery = false;
    settings.pause_while_in_use = true;
    settings.idle_minutes = 30;
    settings.processor_limit = 25;
    settings.slow_down_when_hot = false;
    // Seconds since 1970 in UTC: 20803 days make 1797379200, and 54000 more are 15 hours, which
    // gives 2026-12-16T15:00:00Z, the text looked for below.
    settings.snooze_until = std::chrono::system_clock::time_point(std::chrono::seconds(1797433200));
    SettingsFile file(path.string());
    // nullopt is the answer of a save that worked. ASSERT stops the test here, as the checks after
    // it would read a file that was not written.
    ASSERT_EQ(file.save(settings), std::nullopt);
    EXPECT_NE(read(path).find("snooze-until=2026-12-16T15:00:00Z"), std::string::npos) << read(path);
    // Loaded through a new object, so the values must come from the file and not from anything the
    // saving object might remember.
    EXPECT_EQ(SettingsFile(path.string()).load(), settings);

    // The file written next still holds a snooze while the settings have none. The save has to
    // take the key out: if it merely left an unset value unwritten, the old time would be loaded
    // again. The idle-minutes of 3 must likewise give way to 30.
    settings.snooze_until.reset();
    write(path, "[later]\nkey=1\n[jobs]\nidle-minutes=3\nsnooze-until=2026-12-16T15:00:00Z\n");
    ASSERT_EQ(file.save(settings), std::nullopt);
    EXPECT_EQ(SettingsFile(path.string()).load(), settings) << "the ended snooze is gone: " << read(path);
    EXPECT_NE(read(path).find("[later]\nkey=1"), std::string::npos) << read(path);

    // Nothing here can be kept, and the save must still succeed rather than refuse because the old
    // content cannot be parsed.
    write(path, "\x01 not a key file");
    ASSERT_EQ(file.save(settings), std::nullopt);
    EXPECT_EQ(SettingsFile(path.string()).load(), settings);
    // The braces make the end iterator, so this counts the folder's entries. One entry is
    // settings.ini itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
        << "no scratch file left beside it";
}

TEST(SettingsFile, HoursAndTheNewPausesAreReadAndBadHoursMeanAnyTimeSaidOnce) {
    TempDir dir;
    auto path = dir.path() / "corvane" / "settings.ini";
    JobSettings night;
    night.hours = RunHours::AtNight;
    night.pause_on_metered = false;
    JobSettings custom;
    custom.hours = RunHours::Custom;
    // The parse result is dereferenced unchecked, so this text must stay valid. The cases below
    // use the same text, so what the file gives is compared with what the parser makes of it.
    custom.custom_hours = *parse_week_hours("Mon-Fri 18:00-23:00; Sat,Sun 08:00-24:00");
    JobSettings kept_windows = custom;  // the windows are read even while another choice holds
    // The comparison covers custom_hours too, so these expected settings must carry the windows
    // although the choice is not Custom.
    kept_windows.hours = RunHours::OutsideWorkingHours;
    struct Case {
        const char* name;
        std::string content;
        JobSettings expected;
        bool said;
    };
    // The bad rows expect plain defaults. Custom hours need at least one usable window:
    // 09:00-09:00 has no length and 25:00 lies past the end of the day, while 24:00 is accepted as
    // an end in the good rows.
    const Case cases[] = {
        {"night, metered off", "[jobs]\nhours=night\npause-on-metered=false\n", night, false},
        {"custom hours", "[jobs]\nhours=custom\ncustom-hours=Mon-Fri 18:00-23:00; Sat,Sun 08:00-24:00\n", custom,
         false},
        {"custom windows kept",
         "[jobs]\nhours=outside-working-hours\ncustom-hours=Mon-Fri 18:00-23:00; Sat,Sun 08:00-24:00\n", kept_windows,
         false},
        {"unknown hours", "[jobs]\nhours=weekends\n", {}, true},
        {"custom without windows", "[jobs]\nhours=custom\n", {}, true},
        {"empty window", "[jobs]\nhours=custom\ncustom-hours=09:00-09:00\n", {}, true},
        {"hours out of range", "[jobs]\nhours=custom\ncustom-hours=22:00-25:00\n", {}, true},
        {"not a flag", "[jobs]\npause-while-gaming=sometimes\n", {}, true},
    };
    for (const auto& c : cases) {
        // No removal is needed between these cases, as each has content and writing replaces the
        // whole file.
        write(path, c.content);
        SettingsFile file(path.string());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(file.load(), c.expected) << c.name;
        file.load();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said ? 1 : 0) << c.name << ": " << said;
    }

    // A save keeps the user's own text of the windows and writes the choice.
    write(path, "[jobs]\ncustom-hours=Mon-Fri 18:00-23:00; Sat,Sun 08:00-24:00\n");
    // The file has windows but no choice of hours, so the save has to add one key and leave the
    // text of the other as the user spaced it.
    SettingsFile file(path.string());
    ASSERT_EQ(file.save(custom), std::nullopt);
    EXPECT_NE(read(path).find("custom-hours=Mon-Fri 18:00-23:00; Sat,Sun 08:00-24:00"), std::string::npos)
        << read(path);
    // The key custom-hours also ends in "hours=", but there "Mon" follows, so this text can match
    // nothing but the line with the choice.
    EXPECT_NE(read(path).find("hours=custom"), std::string::npos) << read(path);
    EXPECT_EQ(SettingsFile(path.string()).load(), custom);
}

// XDG base folders must be absolute: a relative XDG_CONFIG_HOME is ignored for ~/.config.
TEST(SettingsFile, TheFileLivesInTheUsersConfigFolder) {
    struct Case {
        std::optional<std::string> config_home, home;
        std::string path;
    };
    const Case cases[] = {
        {"/c", "/h", "/c/corvane/settings.ini"},
        {std::nullopt, "/h", "/h/.config/corvane/settings.ini"},
        {"relative", "/h", "/h/.config/corvane/settings.ini"},
        {"", "/h", "/h/.config/corvane/settings.ini"},
    };
    for (const auto& c : cases) {
        Env env;
        env.config_home = c.config_home;
        env.home = c.home;
        EXPECT_EQ(SettingsFile::path_for(env), c.path) << c.config_home.value_or("(unset)");
    }
}

// The child half of the flush test below, which runs it in a process of its own so that the trace
// holds a single save. In an ordinary run the variable is unset and the test skips itself.
TEST(SettingsFileChild, Save) {
    const char* dir = std::getenv("CORVANE_DURABLE_DIR");
    if (!dir) GTEST_SKIP() << "run by SettingsFile.IsFlushedBeforeAndAfterItsRename";
    JobSettings settings;
    settings.pause_on_battery = true;
    EXPECT_EQ(SettingsFile((std::filesystem::path(dir) / "settings.ini").string()).save(settings), std::nullopt);
}

// Written as the app's other small files are: after a power cut the old settings or the new ones.
TEST(SettingsFile, IsFlushedBeforeAndAfterItsRename) {
    // The shell's command -v ends with a nonzero status when strace is not installed, and the test
    // is then skipped, not failed.
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "needs strace";
    TempDir dir;
    auto folder = dir.path() / "corvane";
    std::filesystem::create_directories(folder);
    write(folder / "settings.ini", "[jobs]\npause-on-battery=false\n");  // replaced, as most saves are
    auto lines = testing::trace_child("SettingsFileChild.Save", {{"CORVANE_DURABLE_DIR", folder.string()}},
                                      dir.path() / "trace");
    // The helper's answer names what the trace lacks, so an empty text is the pass and anything
    // else shows up in the failure message.
    EXPECT_EQ(testing::durable_write_missing(lines, folder / "settings.ini"), "");
    // The old file says false. A child that skipped or failed its save would leave that in place,
    // so this also proves the child did its work.
    EXPECT_NE(read(folder / "settings.ini").find("pause-on-battery=true"), std::string::npos);
}

}  // namespace
}  // namespace corvane
