#include "tray/check_updates.h"

#include <exception>

namespace corvane::tray {

Result<std::string> check_updates(App& app, const UpdateCheck& check) {
    try {
        auto checked = check(app, /*manual=*/true);
        if (!checked) return Error{checked.error()};
        return std::string(checked.value() == CheckFound::BeingInstalled ? BEING_INSTALLED : UP_TO_DATE);
    } catch (const std::exception& failure) {
        return Error{std::string("the update check failed: ") + failure.what()};
    } catch (...) {
        return Error{"the update check failed"};
    }
}

}  // namespace corvane::tray
