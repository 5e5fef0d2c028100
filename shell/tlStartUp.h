// The program's main block: the single-instance check, the modules created in a fixed
// order, the main window and the message loop, then the shutdown in the reverse order
// and the exit code turned into a plain exit, a restart or a program run after exit.
// Main thread only.
#pragma once

class QApplication;

namespace tlStartUp {

/// Sets the entries of tlShellModules::Modules() that this build provides (the open
/// dialog, the notebase module, ...). Entries already set (by tests) stay.
void WireModules();

/// Everything after the application object exists, up to and including the units'
/// finalisation. Returns the process's exit status: 0 (the program's exit code only
/// decides what happens at the end), or 1 when the modules or the main window could
/// not be made (the failure is logged and shown, and the program shuts down).
int RunMainBlock(QApplication& AApp);

}  // namespace tlStartUp
