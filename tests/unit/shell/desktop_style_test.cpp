// The desktop's light or dark preference as the Settings portal sends it: ReadOne's value, Read's
// value wrapped once more, and whatever else a portal might send, which means no preference.
#include <gtest/gtest.h>

#include "shell/gtk/window_program/desktop_style.h"

namespace corvane::testing {
namespace {

using gtk::color_scheme_of;
using gtk::ColorScheme;

// Puts the value into as many variant boxes as asked; zero leaves it bare. New GVariants have a
// floating reference, which the box around them takes over. The sink at the end claims the
// outermost one, so the caller owns one reference and must unref it.
GVariant* wrapped(GVariant* value, int times) {
    for (int i = 0; i < times; ++i) value = g_variant_new_variant(value);
    return g_variant_ref_sink(value);
}

TEST(DesktopStyle, ReadsThePortalsValueAndNothingElse) {
    struct Case {
        const char* what;
        GVariant* value;
        int wrapping;
        ColorScheme expected;
    };
    // The values float until the loop hands them to wrapped, so each row's value may be used just
    // once.
    const Case cases[] = {
        {"dark, as ReadOne and the signal send it", g_variant_new_uint32(1), 1, ColorScheme::Dark},
        {"light", g_variant_new_uint32(2), 1, ColorScheme::Light},
        {"no preference", g_variant_new_uint32(0), 1, ColorScheme::NoPreference},
        {"dark, as Read sends it", g_variant_new_uint32(1), 2, ColorScheme::Dark},
        {"bare", g_variant_new_uint32(2), 0, ColorScheme::Light},
        {"wrapped three times", g_variant_new_uint32(1), 3, ColorScheme::NoPreference},
        {"a value the portal does not define", g_variant_new_uint32(3), 1, ColorScheme::NoPreference},
        {"a signed number", g_variant_new_int32(1), 1, ColorScheme::NoPreference},
        {"a word", g_variant_new_string("prefer-dark"), 1, ColorScheme::NoPreference},
        {"a boolean", g_variant_new_boolean(TRUE), 1, ColorScheme::NoPreference},
    };
    for (const Case& c : cases) {
        // Up to two boxes are opened: a 1 in two boxes is Dark, in three it is no preference.
        GVariant* value = wrapped(c.value, c.wrapping);
        EXPECT_EQ(color_scheme_of(value), c.expected) << c.what;
        g_variant_unref(value);
    }
    // Null must be accepted too, as an absent value.
    EXPECT_EQ(color_scheme_of(nullptr), ColorScheme::NoPreference);
}

}  // namespace
}  // namespace corvane::testing
