#pragma once
#include "bridge/dispatcher.hpp"
#include "shell/window_shell.hpp"

namespace bw::shell {

// The shell's own operations under their own names, limited to what the main
// window's permission set grants; everything else it names is refused.
void register_shell_operations(bridge::Dispatcher& dispatcher, WindowShell& shell);

}  // namespace bw::shell
