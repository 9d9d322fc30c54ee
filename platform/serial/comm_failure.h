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

// Why "COM<number>" could not be looked up: not mapped at all, the mapping
// unreadable (lookupRc), or a USB port whose path went to another device.
std::string DescribeMissingMapping(std::string_view name, int number, LONG lookupRc,
                                   const ComPortEntry* entry);

// Why the open(2) of a mapped port's device failed with error.
std::string DescribeOpenError(int number, const std::string& device, int error);

// The port's device is open, but another open holds its lock.
std::string DescribeLockedPort(int number, const std::string& device);

}  // namespace host
