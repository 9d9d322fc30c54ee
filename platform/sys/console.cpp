// The console on Linux: end requests are SIGINT and SIGTERM, blocked in
// every thread and taken from a signalfd by the watch's thread, which an
// eventfd stops.
#include "sys/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace host {

namespace {

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void HoldEndRequests() {
  // Every thread made later inherits the mask.
  const sigset_t signals = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

struct EndRequestWatch::State {
  std::function<void(int)> onRequest;
  int signals = -1;
  int stop = -1;
  std::thread watcher;

  void Watch() {
    pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
    signalfd_siginfo info{};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) && read(signals, &info, sizeof info) == sizeof info) break;
    }
    onRequest(128 + static_cast<int>(info.ssi_signo));
  }
};

EndRequestWatch::EndRequestWatch(std::function<void(int)> onRequest) : state_(std::make_unique<State>()) {
  state_->onRequest = std::move(onRequest);
  const sigset_t signals = EndingSignals();
  state_->signals = signalfd(-1, &signals, SFD_CLOEXEC);
  state_->stop = eventfd(0, EFD_CLOEXEC);
  if (state_->signals >= 0 && state_->stop >= 0) state_->watcher = std::thread([s = state_.get()] { s->Watch(); });
}

EndRequestWatch::~EndRequestWatch() {
  if (state_->watcher.joinable()) {
    const uint64_t one = 1;
    if (write(state_->stop, &one, sizeof one) != sizeof one) {
      // The thread cannot be told to stop: it keeps its state.
      state_->watcher.detach();
      static_cast<void>(state_.release());
      return;
    }
    state_->watcher.join();
  }
  if (state_->signals >= 0) close(state_->signals);
  if (state_->stop >= 0) close(state_->stop);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace host
