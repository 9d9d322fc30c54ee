// Internal to the serial ports: the reason in words why a COM port could not
// be opened, with what the user can do about it. CreateComm keeps the last
// one per thread for CommLastError().
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "serial/serial_namespace.h"
#include "sys/processes.h"

namespace host {

// The process that holds the device: the holder of its advisory lock, else
// a live holder of its UUCP lock file, else another process that has it
// open; 0 when none is known.
pid_t HolderOfPort(std::string_view path);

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
