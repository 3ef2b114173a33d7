#pragma once

namespace corvane {

// Builds the app and runs it until it quits; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace corvane
