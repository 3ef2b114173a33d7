#include "update/notify.h"

namespace corvane::update {

void notify(App& app, const std::string& title, const std::string& body) {
    try {
        app.shell.notify(title, body);
    } catch (...) {
        // Nobody is told of a notification that could not be shown.
    }
}

}  // namespace corvane::update
