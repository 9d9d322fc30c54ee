// The console of a command-line program: its arguments, whether a stream is
// a terminal, and the user's request that the program end (SIGINT or SIGTERM on Linux;
// Ctrl+C, Ctrl+Break or the closing of its console on Windows). A program
// that must finish what it is doing first (close the device it drives)
// takes the request on a thread of its own instead of ending at once.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Called first in main, before any thread starts: from then on a request
// waits for an EndRequestWatch to take it (on Linux the two signals are
// blocked in every thread; on Windows a request with no watch to take it
// ends the program as before).
void HoldEndRequests();

// While it lives, the first request runs onRequest(status) on a thread
// other than the caller's, with the exit status the request calls for:
// 128 + the signal's number (Ctrl+C counts as SIGINT, the console's other
// events as SIGTERM). onRequest ends the process. The destructor waits for
// an onRequest already running.
class EndRequestWatch {
 public:
  explicit EndRequestWatch(std::function<void(int status)> onRequest);
  ~EndRequestWatch();
  EndRequestWatch(const EndRequestWatch&) = delete;
  EndRequestWatch& operator=(const EndRequestWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The program's arguments after its name, in UTF-8: on Linux argv as given;
// on Windows from the system's wide command line, since argv there is in
// the ANSI code page, which lacks much of what a shop writes (a Windows set
// up for Western Europe has no Cyrillic, Greek or Polish letters there).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

}  // namespace host
