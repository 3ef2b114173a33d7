#pragma once
// Desktop notifications of the update module.
#include <string>

#include "app/app.h"

namespace corvane::update {

// Shows a notification; one that cannot be shown is ignored. Blocks while the notification
// service is slow, so it is never called on the main thread.
void notify(App& app, const std::string& title, const std::string& body);

}  // namespace corvane::update
