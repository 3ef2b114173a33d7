#include "jobs/conditions.h"

#include "jobs/chosen_hours.h"

namespace corvane {

// The table lists every condition once, in the enum's order, which row_of relies on.
static_assert([] {
    for (size_t i = 0; i < std::size(CONDITIONS); ++i)
        if (static_cast<size_t>(CONDITIONS[i].condition) != i) return false;
    return std::size(CONDITIONS) == static_cast<size_t>(Condition::Hours) + 1;
}());

const ConditionRow& row_of(Condition condition) {
    return CONDITIONS[static_cast<size_t>(condition)];
}

const ConditionRow* row_of(PauseReason reason) {
    for (const auto& row : CONDITIONS)
        if (row.reason == reason) return &row;
    return nullptr;
}

bool policy_on(const JobSettings& settings, Condition condition) {
    const auto& row = row_of(condition);
    if (row.setting) return settings.*row.setting;
    return chosen_hours(settings).has_value();
}

}  // namespace corvane
