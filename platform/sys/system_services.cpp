// The Linux side of the system services: sleeps with a tight timer slack,
// debug lines on stderr or in the journal when asked for, message boxes as
// debug lines.
#include "sys/system_services.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
// Every entry would name this file and line, the same for all of them.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// systemd names the stream it gave a service for its output in
// JOURNAL_STREAM ("device:inode"); standard error is that stream unless the
// program or its caller sent it elsewhere.
bool StderrIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  char more = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &more) != 2) return false;
  struct stat st{};
  return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

void AtFork(void (*before)(), void (*afterInParent)(), void (*afterInChild)()) {
  ::pthread_atfork(before, afterInParent, afterInChild);
}

DebugLevel DebugLevelSet() {
  const char* setting = std::getenv("POLEDRV_DEBUG");
  return ParseDebugLevel(setting ? setting : "");
}

void DebugLine(std::string_view utf8, bool failure) {
  if (!DebugWanted(DebugLevelSet(), failure)) return;
  if (!StderrIsTheJournal()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(utf8.size()), utf8.data());
    return;
  }
  // In the journal each line is an entry of its own, under the program's
  // name and with a priority that tells a failure from the chatter.
  sd_journal_send("MESSAGE=%.*s", static_cast<int>(utf8.size()), utf8.data(), "PRIORITY=%i",
                  failure ? LOG_NOTICE : LOG_DEBUG, "SYSLOG_IDENTIFIER=%s", program_invocation_short_name,
                  nullptr);
}

// No window system to show it on: the text goes where the debug output
// goes, as the failure it reports, and OK is the only answer there is.
int ShowMessageBox(const std::string& caption, const std::string& text) {
  OutputDebugNotice("[" + caption + "] " + text);
  return IDOK;
}

}  // namespace host::os
