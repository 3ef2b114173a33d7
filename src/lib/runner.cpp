// Placeholder until the runner lands.
#include "lib/runner.h"

namespace corvane {
Result<std::string> resource(App&, std::string_view) { return Error{"not built yet"}; }
Result<int> run_node(App&, const std::vector<std::string>&) { return Error{"not built yet"}; }
Result<bool> cancel_node(App&) { return Error{"not built yet"}; }
Result<nlohmann::json> node_state(App&) { return Error{"not built yet"}; }
}  // namespace corvane
