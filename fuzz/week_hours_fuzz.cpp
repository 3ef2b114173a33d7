// Hours of the week: the parser never accepts what it cannot hold, merging keeps every minute as
// it was, and next_change names the same moment as a scan of the clock minute by minute, in zones
// with daylight-saving days (a half-hour one among them). The input's first byte picks the zone,
// the next four the moment; the rest is the text of the hours.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "base/week_hours.h"
#include "check.h"

namespace {

using corvane::WeekHours;
using Time = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

constexpr const char* ZONES[] = {
    "UTC",         "Europe/London",  "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Santiago",
    "Asia/Tehran", "Pacific/Chatham"};
constexpr std::size_t TEXT_LIMIT = 160;  // a few windows: the scan below runs 13,000 minutes each
constexpr std::time_t FROM = 946684800;  // 2000-01-01, within the zones' rules as they are written
constexpr std::time_t SPAN = 37L * 365 * 24 * 3600;

// The first whole minute after `when` at which `within` differs from `when`'s, within `limit`.
std::optional<Time> scan(const WeekHours& hours, Time when, Time limit) {
    bool state = within(hours, when);
    auto at = std::chrono::ceil<std::chrono::minutes>(when + 1s);
    for (Time t = at; t <= limit; t += 1min)
        if (within(hours, t) != state) return t;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5 || size > 5 + TEXT_LIMIT) return 0;
    setenv("TZ", ZONES[data[0] % std::size(ZONES)], 1);
    tzset();
    std::uint32_t seconds = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
    Time when = std::chrono::system_clock::from_time_t(FROM + static_cast<std::time_t>(seconds % SPAN));
    std::string_view text(reinterpret_cast<const char*>(data + 5), size - 5);

    auto hours = corvane::parse_week_hours(text);
    if (!hours) return 0;
    FUZZ_CHECK(!hours->windows.empty());
    for (const auto& w : hours->windows) {
        FUZZ_CHECK(w.days != 0 && w.days < 0x80);
        FUZZ_CHECK(w.start >= 0 && w.start < 24 * 60 && w.end > 0 && w.end <= 24 * 60 && w.start != w.end);
    }

    auto joined = corvane::merged(*hours);
    FUZZ_CHECK(joined.windows.size() <= 2 * 7 * hours->windows.size());
    for (Time t = when; t < when + 8 * 24h; t += 7min) FUZZ_CHECK(within(joined, t) == within(*hours, t));

    // A weekly pattern that changes at all changes within a week and an hour; next_change looks
    // eight days ahead and may name a change a little later still.
    auto expected = scan(*hours, when, when + 9 * 24h);
    auto found = corvane::next_change(*hours, when);
    if (expected && *expected <= when + 8 * 24h) {
        FUZZ_CHECK(found == expected);
        FUZZ_CHECK(corvane::next_change(joined, when) == expected);
    } else {
        FUZZ_CHECK(!found || found == expected);
    }
    return 0;
}
