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

// How much debug output POLEDRV_DEBUG asks for: unset, empty or "0" none
// (the libraries are quiet), "failures" the one line of each failing call,
// anything else every line.
enum class DebugLevel { None, Failures, All };
inline DebugLevel ParseDebugLevel(std::string_view setting) {
  if (setting.empty() || setting == "0") return DebugLevel::None;
  return setting == "failures" ? DebugLevel::Failures : DebugLevel::All;
}
inline bool DebugWanted(DebugLevel level, bool failure) {
  return level == DebugLevel::All || (failure && level == DebugLevel::Failures);
}
// The level the environment sets now.
DebugLevel DebugLevelSet();

// One line of debug output (failure: the reason of a failing call), for
// the system's own channel: nothing unless POLEDRV_DEBUG asks for it, then
// standard error, or the journal where standard error is a service's
// journal stream; on Windows also the debugger, always.
void DebugLine(std::string_view utf8, bool failure);

// Registers functions the system runs around a fork: before() in the
// forking thread just before it, afterInParent() and afterInChild() just
// after it (pthread_atfork; nothing on Windows, which has no fork).
void AtFork(void (*before)(), void (*afterInParent)(), void (*afterInChild)());

// The process's number (getpid, GetCurrentProcessId).
uint32_t ProcessId();

// A message box with an OK button when no handler is installed; the answer
// is the button pressed (IDOK where nothing can be shown).
int ShowMessageBox(const std::string& caption, const std::string& text);

}  // namespace host::os
