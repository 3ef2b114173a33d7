// The app's texts in the user's language: which catalog the environment picks, what a missing,
// broken or blank catalog leaves (English, said once), plurals and filled patterns. Each case
// sets up the translations in a child process of its own, since the locale and gettext's choice
// belong to the whole process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "base/i18n.h"
#include "tray/check_updates.h"
#include "tray/status_line.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string BUNDLE_LOCALE = std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/locale";
const char* const LOCALE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

struct Outcome {
    std::string out;  // what the child wrote: the language, then what `show` gave
    std::string err;  // its standard error
};

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// Sets up the translations from `locale_dir` in a child with only `environment`'s locale
// variables set, twice (standard error must still say a missing catalog only once), and gives what it wrote.
Outcome in_child(const std::map<std::string, std::string>& environment, const std::string& locale_dir,
                 const std::function<std::string()>& show) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {"pipe failed", ""};
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        for (const char* name : LOCALE_VARIABLES) unsetenv(name);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        setup_translations(locale_dir, true);
        std::string language = setup_translations(locale_dir, true);
        std::string text = language + "|" + show();
        if (write(1, text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome{read_all(out[0]), read_all(err[0])};
    int status = 0;
    waitpid(child, &status, 0);
    return outcome;
}

std::string open_item() {
    return tr("Open Corvane");
}

TEST(Translations, TheEnvironmentPicksTheCatalogInGettextsOrder) {
    struct Case {
        std::map<std::string, std::string> environment;
        const char* wanted;
    };
    // None of these locales is installed on a test machine, and each still gets its catalog.
    const Case cases[] = {
        {{{"LANGUAGE", "de"}}, "de|Corvane öffnen"},
        {{{"LANG", "de_DE.UTF-8"}}, "de|Corvane öffnen"},
        {{{"LANG", "pt_BR.UTF-8"}}, "pt-BR|Abrir o Corvane"},
        {{{"LANG", "ar_EG.UTF-8"}}, "ar|فتح Corvane"},
        {{{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "es|Abrir Corvane"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr|Ouvrir Corvane"},
        {{{"LANGUAGE", "ja:de"}, {"LC_ALL", "fr_FR.UTF-8"}}, "ja|Corvane を開く"},
        {{{"LANGUAGE", "sv:zh_CN"}, {"LANG", "C.UTF-8"}}, "zh-CN|打开 Corvane"},
        // The C locale set on purpose means English, whatever LANGUAGE says.
        {{{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, "en|Open Corvane"},
        {{{"LANG", "en_US.UTF-8"}}, "en|Open Corvane"},
        {{}, "en|Open Corvane"},
    };
    for (const auto& c : cases) {
        auto outcome = in_child(c.environment, BUNDLE_LOCALE, open_item);
        EXPECT_EQ(outcome.out, c.wanted) << ::testing::PrintToString(c.environment);
        EXPECT_EQ(outcome.err, "") << ::testing::PrintToString(c.environment);
    }
}

class BrokenCatalogs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-locale-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& language, const std::string& bytes) {
        fs::create_directories(dir / language / "LC_MESSAGES");
        std::ofstream(dir / language / "LC_MESSAGES" / "corvane.mo", std::ios::binary) << bytes;
    }
    // A catalog compiled from `po` with the system's msgfmt.
    void compile(const std::string& language, const std::string& po) {
        fs::create_directories(dir / language / "LC_MESSAGES");
        std::ofstream(dir / "source.po") << po;
        std::string command = "msgfmt -o '" + (dir / language / "LC_MESSAGES" / "corvane.mo").string() + "' '" +
                              (dir / "source.po").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    fs::path dir;
};

TEST_F(BrokenCatalogs, AMissingOrDamagedCatalogLeavesEnglishAndSaysSoOnce) {
    write("de", "this is not a catalog");
    write("fr", "");
    for (const char* language : {"de", "fr", "sv"}) {
        auto outcome = in_child({{"LANGUAGE", language}}, dir.string(), open_item);
        EXPECT_EQ(outcome.out, "en|Open Corvane") << language;
        std::string said = std::string("corvane: no readable translation for ") + language + " in " + dir.string() +
                           "; the texts stay in English\n";
        EXPECT_EQ(outcome.err, said) << language;
    }
    auto missing_folder = in_child({{"LANG", "de_DE.UTF-8"}}, (dir / "nowhere").string(), open_item);
    EXPECT_EQ(missing_folder.out, "en|Open Corvane");
    EXPECT_NE(missing_folder.err.find("no readable translation for de_DE"), std::string::npos) << missing_folder.err;
}

TEST_F(BrokenCatalogs, ABlankTranslationShowsTheEnglishText) {
    compile("de",
            "msgid \"\"\nmsgstr \"Language: de\\nContent-Type: text/plain; charset=UTF-8\\n"
            "Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
            "msgid \"Open Corvane\"\nmsgstr \" \"\n"
            "msgid \"%d minute\"\nmsgid_plural \"%d minutes\"\nmsgstr[0] \"\"\nmsgstr[1] \"\\t\"\n"
            "msgid \"Quit Corvane\"\nmsgstr \"Corvane beenden\"\n");
    auto outcome = in_child({{"LANGUAGE", "de"}}, dir.string(), [] {
        return std::string(tr("Open Corvane")) + "|" + tr_n("%d minute", "%d minutes", 1) + "|" +
               tr_n("%d minute", "%d minutes", 5) + "|" + tr("Quit Corvane");
    });
    EXPECT_EQ(outcome.out, "de|Open Corvane|%d minute|%d minutes|Corvane beenden");
}

TEST(Translations, PluralsFollowEachLanguagesRule) {
    auto minutes = [] {
        std::string shown;
        for (unsigned long n : {0UL, 1UL, 2UL, 3UL, 11UL, 100UL})
            shown += format_text(tr_n("%d minute", "%d minutes", n), {std::to_string(n)}) + ";";
        return shown;
    };
    EXPECT_EQ(in_child({}, BUNDLE_LOCALE, minutes).out,
              "en|0 minutes;1 minute;2 minutes;3 minutes;11 minutes;100 minutes;");
    EXPECT_EQ(in_child({{"LANGUAGE", "fr"}}, BUNDLE_LOCALE, minutes).out,
              "fr|0 minute;1 minute;2 minutes;3 minutes;11 minutes;100 minutes;");
    EXPECT_EQ(in_child({{"LANGUAGE", "ar"}}, BUNDLE_LOCALE, minutes).out,
              "ar|\u20680\u2069 دقيقة;\u20681\u2069 دقيقة;\u20682\u2069 دقيقتان;\u20683\u2069 دقائق;"
              "\u206811\u2069 دقيقة;\u2068100\u2069 دقيقة;");
}

TEST(Translations, FormatTextFillsPatterns) {
    struct Case {
        const char* pattern;
        std::initializer_list<std::string_view> args;
        const char* wanted;
    };
    const Case cases[] = {
        {"Corvane: %s \u00b7 %s%%", {"image gen", "42"}, "Corvane: image gen \u00b7 42%"},
        {"%2$s h %1$s min", {"13", "2"}, "2 h 13 min"},
        {"%d minute", {"1"}, "1 minute"},
        {"%s and %s", {"one"}, "one and "},  // a missing argument is left empty
        {"100% sure", {}, "100% sure"},      // not a directive
        {"ends in %", {}, "ends in %"},
        {"%s", {"%s"}, "%s"},  // an argument is not read as a pattern
        // A percent sign that is no directive takes no argument.
        {"50 % of %s", {"all", "none"}, "50 % of all"},
        {"%s: 20% off, %s", {"a", "b"}, "a: 20% off, b"},
        {"%5$s", {"a"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_text(c.pattern, c.args), c.wanted) << c.pattern;
}

TEST(Translations, TheStatusLinesDayNamesAreTheLanguages) {
    // Wednesday 2026-12-16 12:00 UTC; the pause ends on Saturday at 09:00.
    auto until = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        auto now = std::chrono::system_clock::from_time_t(1797422400);
        return tray::until_text(now + std::chrono::hours(69), now) + ";" +
               tray::until_text(now + std::chrono::hours(3), now);
    };
    EXPECT_EQ(in_child({}, BUNDLE_LOCALE, until).out, "en|Sat 09:00;15:00");
    EXPECT_EQ(in_child({{"LANGUAGE", "de"}}, BUNDLE_LOCALE, until).out, "de|Sa. 09:00;15:00");
    EXPECT_EQ(in_child({{"LANGUAGE", "ja"}}, BUNDLE_LOCALE, until).out, "ja|土曜 09:00;15:00");
    // Right to left, the time keeps its own order inside the day's name.
    EXPECT_EQ(in_child({{"LANGUAGE", "ar"}}, BUNDLE_LOCALE, until).out, "ar|السبت \u206809:00\u2069;15:00");
}

TEST(Translations, AChecksAnswerWhileASetupRunsIsInTheCatalogs) {
    auto not_now = [] { return std::string(tr(tray::CHECK_NOT_NOW)); };
    for (const char* language : {"de", "fr", "es", "pt_BR", "ja", "zh_CN", "ar"}) {
        auto shown = in_child({{"LANGUAGE", language}}, BUNDLE_LOCALE, not_now).out;
        EXPECT_EQ(shown.find(tray::CHECK_NOT_NOW), std::string::npos) << language << ": " << shown;
    }
}

TEST(Translations, RightToLeftLanguages) {
    for (const char* tag : {"ar", "ar-EG", "he", "fa", "ur"}) EXPECT_TRUE(is_right_to_left(tag)) << tag;
    for (const char* tag : {"en", "de", "pt-BR", "zh-CN", "", "arn"}) EXPECT_FALSE(is_right_to_left(tag)) << tag;
}

}  // namespace
}  // namespace corvane
