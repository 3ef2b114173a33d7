#include "tray/check_updates.h"

#include <exception>

namespace corvane::tray {
namespace {

Result<std::string> answer_for(const Result<CheckFound>& found) {
    if (!found) return Error{found.error()};
    return std::string(found.value() == CheckFound::BeingInstalled ? BEING_INSTALLED : UP_TO_DATE);
}

}  // namespace

void check_updates(App& app, const UpdateCheck& check, const Answer& answer) {
    Result<std::string> answered = Error{"the update check failed"};
    std::optional<Notice> notice;
    try {
        CheckReport report = check(app);
        answered = answer_for(report.found);
        notice = std::move(report.notice);
    } catch (const std::exception& failure) {
        answered = Error{std::string("the update check failed: ") + failure.what()};
    } catch (...) {
    }
    answer(answered);
    if (!notice) return;
    try {
        app.shell.notify(notice->title, notice->body);
    } catch (...) {
        // The page has its answer; nobody is told of a notice that could not be shown.
    }
}

}  // namespace corvane::tray
