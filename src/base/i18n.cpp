#include "base/i18n.h"

#include <libintl.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace corvane {
namespace {

std::mutex language_lock;
std::string language_in_use = "en";

bool is_blank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n') return false;
    return true;
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The locale the environment names for messages, in the C library's order.
std::string requested_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = environment(name)) return value;
    return "";
}

bool is_c_locale(std::string_view name) {
    return name == "C" || name == "POSIX";
}

// "de_DE.UTF-8@euro" → "de_DE": what a catalog folder is named after.
std::string without_codeset(std::string_view name) {
    return std::string(name.substr(0, name.find_first_of(".@")));
}

// The language the user asked for first: LANGUAGE's first entry, else the locale's.
std::string wanted_language(const std::string& requested) {
    if (const char* list = environment("LANGUAGE")) {
        std::string_view first(list);
        return without_codeset(first.substr(0, first.find(':')));
    }
    return without_codeset(requested);
}

// The "Language:" line of the catalog gettext found, as a language tag; empty for none.
std::string catalog_language() {
    std::string_view header = dgettext(TEXT_DOMAIN, "");
    const std::string_view key = "Language: ";
    auto at = header.find(key);
    if (header.empty() || at == std::string_view::npos) return "";
    auto value = header.substr(at + key.size());
    std::string tag = without_codeset(value.substr(0, value.find('\n')));
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

}  // namespace

const char* tr(const char* text) {
    if (!text || !*text) return text;
    const char* translated = dgettext(TEXT_DOMAIN, text);
    return translated && !is_blank(translated) ? translated : text;
}

const char* tr_n(const char* singular, const char* plural, unsigned long n) {
    const char* translated = dngettext(TEXT_DOMAIN, singular, plural, n);
    if (translated && !is_blank(translated)) return translated;
    return n == 1 ? singular : plural;
}

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
    // In a language that reads right to left each argument is isolated (U+2068 … U+2069), so a
    // version, a revision or a number keeps its own order inside the sentence.
    const bool isolate = is_right_to_left(translation_language());
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        std::size_t at = i + 1;
        if (pattern[at] == '%') {
            out += '%';
            i = at;
            continue;
        }
        std::optional<std::size_t> numbered;
        std::size_t digits = at;
        while (digits < pattern.size() && pattern[digits] >= '0' && pattern[digits] <= '9') ++digits;
        if (digits > at && digits < pattern.size() && pattern[digits] == '$') {
            numbered = std::strtoul(std::string(pattern.substr(at, digits - at)).c_str(), nullptr, 10) - 1;
            at = digits + 1;
        }
        if (at < pattern.size() && (pattern[at] == 's' || pattern[at] == 'd')) {
            // Only a directive takes an argument: "50 % of %s" fills its %s with the first.
            std::size_t index = numbered ? *numbered : next++;
            if (index < args.size()) {
                std::string_view arg = *(args.begin() + index);
                out += isolate && !arg.empty() ? "\u2068" + std::string(arg) + "\u2069" : std::string(arg);
            }
            i = at;
        } else {
            out += '%';  // not a directive: the text keeps it
        }
    }
    return out;
}

std::string locale_number(long long n) {
    char text[64];
    std::snprintf(text, sizeof text, "%'lld", n);
    return text;
}

std::string setup_translations(const std::string& locale_dir, bool say_fallback) {
    bool installed = std::setlocale(LC_ALL, "") != nullptr;
    if (!installed && !std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "C");
    std::string requested = requested_locale();
    // Someone who sets the C locale on purpose gets English, as from every other program; one who
    // set none may still name languages in LANGUAGE, which gettext reads only outside the C locale.
    if (!is_c_locale(requested)) {
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        if (!messages || std::string_view(messages) == "C" || std::string_view(messages) == "POSIX")
            std::setlocale(LC_MESSAGES, "C.UTF-8");
        // A locale this computer has not installed still names the user's language.
        if (!installed && !requested.empty() && !environment("LANGUAGE")) setenv("LANGUAGE", requested.c_str(), 1);
    }
    bindtextdomain(TEXT_DOMAIN, locale_dir.c_str());
    bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");

    std::string language = catalog_language();
    std::string wanted = is_c_locale(requested) ? "" : wanted_language(requested);
    if (language.empty()) {
        bool english = wanted.empty() || wanted == "C" || wanted == "en" || wanted.starts_with("en_");
        static std::atomic<bool> said{false};
        if (say_fallback && !english && !said.exchange(true))
            std::fprintf(stderr, "corvane: no readable translation for %s in %s; the texts stay in English\n",
                         wanted.c_str(), locale_dir.c_str());
        language = "en";
    }
    std::lock_guard lock(language_lock);
    language_in_use = language;
    return language;
}

std::string translation_language() {
    std::lock_guard lock(language_lock);
    return language_in_use;
}

bool is_right_to_left(std::string_view language) {
    auto primary = language.substr(0, language.find_first_of("-_"));
    for (std::string_view rtl : {"ar", "he", "fa", "ur", "yi", "ps", "ckb", "dv", "ug", "sd"})
        if (primary == rtl) return true;
    return false;
}

}  // namespace corvane
