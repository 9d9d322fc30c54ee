// Internal to the serial ports: the reason in words why a COM port could not
// be opened, with what the user can do about it. CreateComm keeps the last
// one per thread for CommLastError().
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "serial/serial_namespace.h"

namespace host {

// The one process holding an advisory lock on the device file at path, as
// the kernel lists it in <procRoot>/locks; 0 when none is listed or the
// file cannot be read. procRoot is "/proc" outside tests.
pid_t LockHolder(std::string_view path, std::string_view procRoot = "/proc");

// Another process that has the device file at path open, found through
// <procRoot>/<pid>/fd (only the processes this one may look into); 0 when
// none is seen.
pid_t ProcessWithDeviceOpen(std::string_view path, std::string_view procRoot = "/proc");

// The process that holds the device: the holder of its advisory lock, else
// a live holder of its UUCP lock file, else another process that has it
// open; 0 when none is known.
pid_t HolderOfPort(std::string_view path);

// The name a process runs under (<procRoot>/<pid>/comm); empty when unknown.
std::string ProcessName(pid_t pid, std::string_view procRoot = "/proc");

// Why "COM<number>" could not be looked up: not mapped at all, the mapping
// unreadable (lookupRc), or a USB port whose path went to another device.
std::string DescribeMissingMapping(std::string_view name, int number, LONG lookupRc,
                                   const ComPortEntry* entry);

// Why the open(2) of a mapped port's device failed with error.
std::string DescribeOpenError(int number, const std::string& device, int error);

// The port's device is held by another open: its lock, its UUCP lock file,
// its exclusive mode, or another program that has it open; the holder is
// named when HolderOfPort finds one. The one wording of a port in use.
std::string DescribeLockedPort(int number, const std::string& device);

}  // namespace host
