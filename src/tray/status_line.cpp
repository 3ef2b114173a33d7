/*
 * Puts the status line together from separate pieces: the engine's state, a pause note, cooling's
 * note and the note of a held download. Each note is either empty or brings its own leading dot,
 * so the pieces join by plain concatenation. Nothing is kept between calls: status_line reads the
 * gates and passes the values down, and the helpers turn them into translated text, with clock
 * times in the local time zone.
 */
#include "tray/status_line.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/i18n.h"
#include "tray/engine_client.h"

namespace corvane::tray {
namespace {

// Underscores become spaces, so "read_file" shows as "read file"; a missing or non-string tool
// shows the translated "working".
std::string tool_name(const nlohmann::json& current) {
    if (!current.is_object() || !current.contains("tool") || !current["tool"].is_string()) return tr("working");
    std::string tool = current["tool"].get<std::string>();
    for (char& c : tool)
        if (c == '_') c = ' ';
    return tool;
}

// Progress as a whole percentage; an exact half goes to the even neighbour.
std::string percent(const nlohmann::json& current) {
    double progress = 0;
    if (current.is_object() && current.contains("progress") && current["progress"].is_number())
        progress = current["progress"].get<double>();
    // Room for any finite double: %.0f writes out all integer digits, up to 309 of them.
    char text[400];
    // 0.125 gives 12.5 and prints 12; 0.375 gives 37.5 and prints 38.
    std::snprintf(text, sizeof text, "%.0f", std::nearbyint(progress * 100));
    return text;
}

}  // namespace

std::string status_text(const std::optional<nlohmann::json>& health, PauseReason reason,
                        std::optional<std::chrono::seconds> snooze_left, bool port_taken, const std::string& until) {
    std::string text;
    // The taken port is tested first, so it outranks any health answer.
    if (port_taken) {
        text = format_text(tr("Corvane: %s"), {tr(PORT_TAKEN)});
    } else if (!health) {
        text = tr("Corvane: engine not running");
    } else if (health->is_object() && health->contains("current") && !(*health)["current"].is_null()) {
        const auto& current = (*health)["current"];
        text = format_text(tr("Corvane: %s \u00b7 %s%%"), {tool_name(current), percent(current)});
    } else {
        text = tr("Corvane: ready");
    }
    return text + pause_note(reason, snooze_left, until);
}

std::string pause_note(PauseReason reason, std::optional<std::chrono::seconds> snooze_left, const std::string& until) {
    const std::string dot = " \u00b7 ";
    if (reason == PauseReason::None) return "";
    if (reason == PauseReason::Manual) return dot + tr("new jobs paused");
    if (reason == PauseReason::Snooze)
        return dot + format_text(tr("Paused for %s"), {time_left_text(snooze_left.value_or(std::chrono::seconds(0)))});
    // Outside the hours with no known end falls through to the table's wording.
    if (reason == PauseReason::OutsideHours && !until.empty())
        return dot + format_text(tr("Paused: outside the chosen hours until %s"), {until});
    const ConditionRow* row = row_of(reason);
    return row ? dot + tr(row->status) : "";
}

std::string time_left_text(std::chrono::seconds left) {
    // 7950 s is 132.5 min, rounded up to 133, which splits into 2 h 13 min; zero or a negative
    // time shows as 1 min.
    auto minutes = std::chrono::ceil<std::chrono::minutes>(left).count();
    if (minutes < 1) minutes = 1;
    auto hours = minutes / 60;
    minutes %= 60;
    if (hours == 0) return format_text(tr("%s min"), {locale_number(minutes)});
    if (minutes == 0) return format_text(tr("%s h"), {locale_number(hours)});
    return format_text(tr("%s h %s min"), {locale_number(hours), locale_number(minutes)});
}

std::string until_text(std::optional<WallTime> until, WallTime now) {
    if (!until) return "";
    std::time_t then = std::chrono::system_clock::to_time_t(*until);
    std::time_t today = std::chrono::system_clock::to_time_t(now);
    std::tm at{}, day{};
    localtime_r(&then, &at);
    localtime_r(&today, &day);
    // The day of the year alone would also match the same day in another year.
    bool same_day = at.tm_year == day.tm_year && at.tm_yday == day.tm_yday;
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", at.tm_hour, at.tm_min);
    if (same_day) return time;
    // Translators: a weekday and a time of day, as in "until Mon 09:00"; %s is the time.
    static constexpr const char* DAYS[] = {N_("Sun %s"), N_("Mon %s"), N_("Tue %s"), N_("Wed %s"),
                                           N_("Thu %s"), N_("Fri %s"), N_("Sat %s")};
    // tm_wday counts from Sunday as 0, which fixes the order of DAYS.
    return format_text(tr(DAYS[at.tm_wday]), {time});
}

std::string cooling_note(bool cooling_down, int limit) {
    if (!cooling_down) return "";
    return " \u00b7 " + format_text(tr("Cooling down: limited to %s %%"), {locale_number(limit)});
}

std::string held_downloads_note(const HeldDownloads& held) {
    if (!held.any()) return "";
    return " \u00b7 " + std::string(tr("Update waits for a connection that is not metered"));
}

std::string status_line(const std::optional<nlohmann::json>& health, bool port_taken, JobGate& gate,
                        const ProcessorGate& limit, const HeldDownloads& held, WallTime now) {
    auto until = until_text(gate.hours_resume(), now);
    // Cooling is mentioned only while new jobs are not paused; a pause reason takes its place.
    return status_text(health, gate.reason(), gate.snooze_left(), port_taken, until) +
           cooling_note(limit.cooling_down() && gate.reason() == PauseReason::None, limit.limit()) +
           held_downloads_note(held);
}

}  // namespace corvane::tray
