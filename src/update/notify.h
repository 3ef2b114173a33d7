#pragma once
// Desktop notifications of the update module.
#include <string>

#include "app/app.h"

namespace corvane::update {

// Shows a notification; one that cannot be shown is ignored. Returns at once.
void notify(App& app, const std::string& title, const std::string& body);

}  // namespace corvane::update
