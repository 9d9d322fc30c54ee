// The console on Windows: the arguments come from the wide command line;
// end requests are the console's control events, which the system delivers
// on a thread it makes for the handler. While a watch lives, the handler
// runs its callback there; without one, the event ends the program as the
// system's default handler does.
#include <mutex>

#include "sys/console.h"
#include "win32.h"

#include <io.h>
#include <shellapi.h>

namespace host {

namespace {

// The watch's callback, taken and run under the lock, so that a destructor
// waits for a callback already running.
std::mutex watchMutex;
std::function<void(int)>* currentCallback = nullptr;

// The statuses of the signals the events stand for: SIGINT and SIGTERM.
constexpr int kInterruptStatus = 128 + 2;
constexpr int kTerminateStatus = 128 + 15;

::BOOL WINAPI OnConsoleEvent(::DWORD event) {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (!currentCallback) return FALSE;
  (*currentCallback)(event == CTRL_C_EVENT ? kInterruptStatus : kTerminateStatus);
  return TRUE;
}

}  // namespace

void HoldEndRequests() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

struct EndRequestWatch::State {
  std::function<void(int)> onRequest;
};

EndRequestWatch::EndRequestWatch(std::function<void(int)> onRequest) : state_(std::make_unique<State>()) {
  state_->onRequest = std::move(onRequest);
  std::lock_guard<std::mutex> lock(watchMutex);
  currentCallback = &state_->onRequest;
}

EndRequestWatch::~EndRequestWatch() {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (currentCallback == &state_->onRequest) currentCallback = nullptr;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace host
