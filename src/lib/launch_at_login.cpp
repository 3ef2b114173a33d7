// Placeholder until launch at login lands.
#include "lib/launch_at_login.h"

namespace corvane {
namespace {
class Unavailable final : public LaunchAtLogin {
public:
    Result<void> enable() override { return Error{"not built yet"}; }
    Result<void> disable() override { return Error{"not built yet"}; }
    Result<bool> is_enabled() override { return Error{"not built yet"}; }
};
}  // namespace
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::string&) { return std::make_unique<Unavailable>(); }
}  // namespace corvane
