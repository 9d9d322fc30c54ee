// The words behind the extended result codes: what failed and what the user
// can do about it. A failure site that knows more (the port, the device
// file, the process holding it) gives its own words instead.
#pragma once

#include <cstdint>
#include <string>

namespace poledrv {

// The methods that drive the display refuse a device that is not claimed
// (OPOS_E_NOTCLAIMED) or not enabled (OPOS_E_DISABLED).
inline constexpr char kNotClaimedReason[] = "the device is not claimed: call ClaimDevice first";
inline constexpr char kNotEnabledReason[] = "the device is not enabled: set DeviceEnabled to true first";

// The reason for an extended code of this service object; empty for a code
// it does not know.
std::string ExtendedCodeReason(int32_t extended);

}  // namespace poledrv
