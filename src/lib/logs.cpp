// Placeholder until the log tails land.
#include "lib/logs.h"

namespace corvane {
std::string log_tail(const std::filesystem::path&, std::size_t, std::string_view) { return {}; }
Result<nlohmann::json> read_logs(std::optional<std::uint64_t>) { return Error{"not built yet"}; }
}  // namespace corvane
