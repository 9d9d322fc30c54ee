// OPOS values the service object produces or keeps, and its own extended
// result codes, each of which marks one failure site.
#pragma once

#include <cstdint>

namespace opos {

// Result codes.
constexpr int32_t OPOS_SUCCESS = 0;
constexpr int32_t OPOS_E_NOTCLAIMED = 103;
constexpr int32_t OPOS_E_DISABLED = 105;
constexpr int32_t OPOS_E_ILLEGAL = 106;
constexpr int32_t OPOS_E_FAILURE = 111;

// State, power reporting and power states.
constexpr int32_t OPOS_S_IDLE = 2;
constexpr int32_t OPOS_PR_STANDARD = 1;
constexpr int32_t OPOS_PS_UNKNOWN = 2000;
constexpr int32_t OPOS_PS_ONLINE = 2001;
constexpr int32_t OPOS_PS_OFF = 2002;
constexpr int32_t OPOS_PS_OFFLINE = 2003;

// Marquee types that leave a window's text still.
constexpr int32_t DISP_MT_NONE = 0;
constexpr int32_t DISP_MT_INIT = 5;

// ResultCodeExtended values.
constexpr int32_t EXT_PROGID_NOT_ACCEPTED = 10001;       // OpenService
constexpr int32_t EXT_NO_PORT_VALUE = 10002;             // ClaimDevice
constexpr int32_t EXT_NO_BAUD_RATE_VALUE = 10003;        // ClaimDevice
constexpr int32_t EXT_PORT_OPEN_FAILED = 10004;          // ClaimDevice
constexpr int32_t EXT_PROBE_UNANSWERED = 10005;          // ClaimDevice, discovery mode 1
constexpr int32_t EXT_PROBE_NOT_ACKNOWLEDGED = 10006;    // ClaimDevice, discovery mode 0
constexpr int32_t EXT_DISCOVERY_MODE_UNSETTLED = 10007;  // ClaimDevice after a failed open
constexpr int32_t EXT_CLEARTEXT_MARQUEE = 10008;         // ClearText
constexpr int32_t EXT_DISPLAYTEXT_MARQUEE = 10009;       // DisplayText
constexpr int32_t EXT_MARQUEE_NO_ROOM_HORIZONTAL = 10010;  // SetPropertyNumber(MarqueeType)
constexpr int32_t EXT_MARQUEE_NO_ROOM_VERTICAL = 10011;    // SetPropertyNumber(MarqueeType)
constexpr int32_t EXT_ISP_OPEN_9600_BEFORE = 10012;      // UpdateFirmware, page protocol
constexpr int32_t EXT_ISP_OPEN_115200 = 10013;
constexpr int32_t EXT_ISP_SYNC_UNANSWERED = 10014;
constexpr int32_t EXT_ISP_ENTRY_NOT_ACKNOWLEDGED = 10015;
constexpr int32_t EXT_ISP_START_NOT_ACKNOWLEDGED = 10016;
constexpr int32_t EXT_ISP_OPEN_9600_AFTER = 10017;
constexpr int32_t EXT_ISP_END_NOT_ACKNOWLEDGED = 10018;
constexpr int32_t EXT_STREAM_NOT_ACKNOWLEDGED = 10020;   // UpdateFirmware, stream protocol

}  // namespace opos
