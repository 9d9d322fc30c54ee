// The Windows side of the system services: sleeps at the timer's finest
// resolution, the debugger channel, and the system's message box.
#include <cstdio>

#include "sys/debug.h"
#include "sys/system_services.h"
#include "win32.h"

#include <mmsystem.h>

namespace host::os {

namespace {

// The system's timer ticks every 15.6 ms unless a process asks for finer
// ticks; the device protocols poll in 1 ms steps.
constexpr UINT kTimerResolutionMs = 1;

}  // namespace

DebugLevel DebugLevelSet() {
  wchar_t value[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"POLEDRV_DEBUG", value, 16);
  if (n == 0) return DebugLevel::None;
  if (n >= 16) return DebugLevel::All;  // longer than any word the setting knows
  return ParseDebugLevel(win32::Utf8FromWide(value));
}

void SleepMs(uint32_t ms) {
  // Asked for around each sleep only, so that the process does not keep the
  // whole machine's timer fast while it is idle.
  const bool finer = timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
  ::Sleep(ms);
  if (finer) timeEndPeriod(kTimerResolutionMs);
}

void SleepUntil(std::chrono::steady_clock::time_point until, uint32_t /*lengthMs*/) {
  using namespace std::chrono;
  const auto left = until - steady_clock::now();
  if (left > nanoseconds::zero()) SleepMs(static_cast<uint32_t>(ceil<milliseconds>(left).count()));
}

void DebugLine(std::string_view utf8, bool failure) {
  OutputDebugStringW(win32::WideFromUtf8(utf8).c_str());
  if (DebugWanted(DebugLevelSet(), failure)) std::fprintf(stderr, "%.*s\n", static_cast<int>(utf8.size()), utf8.data());
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

void AtFork(void (*)(), void (*)(), void (*)()) {}

int ShowMessageBox(const std::string& caption, const std::string& text) {
  const int answer = MessageBoxW(nullptr, win32::WideFromUtf8(text).c_str(),
                                 win32::WideFromUtf8(caption).c_str(), MB_OK | MB_SETFOREGROUND);
  if (answer > 0) return answer;
  // No desktop to show it on (a service, a console without a display): the
  // text goes to the debugger channel, and OK is the only answer there is.
  DebugLine("[" + caption + "] " + text, false);
  return IDOK;
}

}  // namespace host::os
