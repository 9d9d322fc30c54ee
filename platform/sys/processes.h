// Internal to the host layer: what the kernel tells of other processes, for
// messages that name who holds a file (a COM port's device, the registry's
// lock), so that the user knows which program to end.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace host {

// The one process holding an advisory lock on the file at path, as the
// kernel lists it in <procRoot>/locks; 0 when none is listed or the file
// cannot be read. procRoot is "/proc" outside tests.
pid_t LockHolder(std::string_view path, std::string_view procRoot = "/proc");

// Another process that has the device file at path open, found through
// <procRoot>/<pid>/fd (only the processes this one may look into); 0 when
// none is seen.
pid_t ProcessWithDeviceOpen(std::string_view path, std::string_view procRoot = "/proc");

// The name a process runs under (<procRoot>/<pid>/comm); empty when unknown.
std::string ProcessName(pid_t pid, std::string_view procRoot = "/proc");

}  // namespace host
