// What the shared parts of the host layer take from the system beneath:
// real sleeps, the debugger channel and message boxes. Each backend defines
// these (Linux in this folder, Windows in platform/windows/); nothing outside
// the host layer calls them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::os {

// Sleeps ms milliseconds of real time, ending as close to that as the
// system allows (the device protocols are made of 1 ms polls).
void SleepMs(uint32_t ms);
// Sleeps until a point of the steady clock; lengthMs, the length the caller
// asked for, tells how much precision is worth to it.
void SleepUntil(std::chrono::steady_clock::time_point until, uint32_t lengthMs);

// One line of debug output, for the system's own channel: stderr while
// POLEDRV_DEBUG is set, or always for a notice (a failure's reason); on
// Windows also the debugger.
void DebugLine(std::string_view utf8, bool always);

// The process's number (getpid, GetCurrentProcessId).
uint32_t ProcessId();

// A message box with an OK button when no handler is installed; the answer
// is the button pressed (IDOK where nothing can be shown).
int ShowMessageBox(const std::string& caption, const std::string& text);

}  // namespace host::os
