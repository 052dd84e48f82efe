#pragma once
// Connects the shell's hooks to the modules that carry them out.
#include "shell/app.hpp"

namespace hooks {

// Sets the tray, application menu, global shortcut and menu-handler hooks.
// The checked ones throw the failure text.
void install_program_hooks(shell::App& app);

}  // namespace hooks
