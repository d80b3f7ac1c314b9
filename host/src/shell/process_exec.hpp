#pragma once
// Replacing the process with another program: how a relaunch ends once the event loop has
// stopped.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bw::shell {

// Asked when a program cannot be started, with the system's reason: another program to
// start in its place, or none.
using StartInstead = std::function<std::optional<std::string>(const std::string& why)>;

// Replaces this process with `program`, run with `argv` (argv[0] first). When it cannot be
// started, `instead` may name a program to start with the same arguments (argv[0] then
// names that one). Returns only when nothing could be started, with the reason.
std::string replace_process(const std::string& program, std::vector<std::string> argv, const StartInstead& instead);

}  // namespace bw::shell
