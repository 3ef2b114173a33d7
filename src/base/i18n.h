#pragma once
// The app's texts in the user's language: gettext's catalogs of the "corvane" domain, bound to
// the bundle's locale folder, behind a few calls every layer uses. English is the source; a
// text without a translation, or whose translation is empty, stays English. Set up once, on
// the main thread, before any other thread starts; the lookups are then safe on any thread.
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr const char* TEXT_DOMAIN = "corvane";

// Marks a text for the catalogs where it is defined (a table); tr() translates it where it is shown.
constexpr const char* N_(const char* text) {
    return text;
}

// The text in the user's language, or `text` itself.
const char* tr(const char* text);
// The plural form for `n` in the user's language ("%s minute" / "%s minutes").
const char* tr_n(const char* singular, const char* plural, unsigned long n);

// Fills a translated pattern: %s and %d take the next argument, %1$s (or %1$d) the first,
// and %% is a percent sign. A missing argument is left empty. In a language that reads right to
// left each argument is set apart with Unicode's first-strong isolate.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args);
// A whole number as the user's locale writes it (its digit grouping).
std::string locale_number(long long n);

// Sets the locale from the environment and binds the catalogs in `locale_dir`
// (LANG/LC_MESSAGES/corvane.mo). LANGUAGE, LC_ALL, LC_MESSAGES and LANG are read in gettext's
// order; LANGUAGE is also taken when no locale is set at all, and a language whose locale is not
// installed on this computer still gets its catalog. When the user asked for a language that has
// no readable catalog, `say_fallback` says once on standard error that the texts stay English.
// Gives the language of the catalog in use as a language tag ("de", "pt-BR"), "en" for none.
std::string setup_translations(const std::string& locale_dir, bool say_fallback);

// The tag setup_translations gave, "en" before it ran.
std::string translation_language();
// Whether that language reads right to left.
bool is_right_to_left(std::string_view language);

}  // namespace corvane
