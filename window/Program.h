#pragma once
/// The program body: one instance per user, the splash while the main window is made, and the
/// message loop of the user-interface thread until the main window closes.

namespace Corvantis {

/// Runs the program; 0 on every ordinary end (also when another instance was found), 1 when the
/// main window could not be made (the error was shown).
int RunProgram(int argc, char** argv);

} // namespace Corvantis
