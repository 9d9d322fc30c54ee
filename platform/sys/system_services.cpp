// The Linux side of the system services: sleeps with a tight timer slack,
// debug lines and message boxes on stderr.
#include "sys/system_services.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sys/debug.h"

namespace host::os {

namespace {

// The kernel may end a sleep up to the thread's timer slack late (50 us by
// default): 5 % of the 1 ms polls the device protocols are made of. The
// sleep asks for this instead, and gives the caller's thread its own slack
// back afterwards.
constexpr unsigned long kSleepSlackNs = 1000;
// From this length on the default slack is under 0.25 % of the sleep, not
// worth the four calls that change it and back (a monitor's 200 ms passes).
constexpr uint32_t kSlackMattersBelowMs = 20;

template <typename Sleep>
void WithTightSlack(uint32_t ms, Sleep sleep) {
  if (ms >= kSlackMattersBelowMs) return sleep();
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  const bool tightened = slack > 0 && static_cast<unsigned long>(slack) > kSleepSlackNs &&
                         prctl(PR_SET_TIMERSLACK, kSleepSlackNs, 0, 0, 0) == 0;
  sleep();
  if (tightened) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
}

}  // namespace

void SleepMs(uint32_t ms) {
  WithTightSlack(ms, [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

void SleepUntil(std::chrono::steady_clock::time_point until, uint32_t lengthMs) {
  WithTightSlack(lengthMs, [until] { std::this_thread::sleep_until(until); });
}

void DebugLine(std::string_view utf8, bool always) {
  if (always || std::getenv("POLEDRV_DEBUG")) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(utf8.size()), utf8.data());
  }
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

int ShowMessageBox(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return IDOK;
}

}  // namespace host::os
