// polecfg without its dialog: list, setup and delete on the command line,
// for a till with no display server. Setup and Delete run the dialog's own
// code (deviceSetup.h) and print the message the dialog shows.
#pragma once

#include <string>
#include <vector>

namespace polecfg {

// Whether these arguments are for the dialog: none, or the window
// system's options.
bool WantsDialog(const std::vector<std::string>& args);

// Runs a command; the exit status: 0 when it succeeded, 1 when it failed
// (its message says why), 2 for a bad command line.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace polecfg
