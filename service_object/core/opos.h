// The OPOS values (oposConstants.h, shared with the control object and the
// programs), and the service object's own extended result codes, each of
// which marks one failure site.
#pragma once

#include <cstdint>

#include "oposConstants.h"

namespace opos {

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
constexpr int32_t EXT_ISP_OPEN_9600_AFTER = 10017;        // ... at 9600, or at the claimed rate, after the update
constexpr int32_t EXT_ISP_END_NOT_ACKNOWLEDGED = 10018;
constexpr int32_t EXT_STREAM_NOT_ACKNOWLEDGED = 10020;   // UpdateFirmware, stream protocol
// ClaimDevice, a line that never falls quiet: the step that gave up.
constexpr int32_t EXT_DRAIN_ENDLESS = 10021;             // emptying the input
constexpr int32_t EXT_CODE_PAGE_LIST_ENDLESS = 10022;    // reading the code-page list
constexpr int32_t EXT_REPLY_ENDLESS = 10023;             // collecting an answer
// UpdateFirmware.
constexpr int32_t EXT_ISP_PAGE_NOT_ACKNOWLEDGED = 10024;        // a page unacknowledged twice
constexpr int32_t EXT_STREAM_REQUEST_NOT_ACKNOWLEDGED = 10025;  // the update request
constexpr int32_t EXT_STREAM_LOADER_SILENT = 10026;             // no 0xBB from the loader
constexpr int32_t EXT_STREAM_ENTRY_UNANSWERED = 10027;          // the entry command
// A write the display did not take within its deadline (it holds flow
// control, its USB bridge hangs, it is switched off mid-command): the rest
// of the command was dropped and the method that wrote it fails with the
// code of its own.
constexpr int32_t EXT_TEXT_NOT_TAKEN = 10028;       // DisplayText, DisplayTextAt: the frame
constexpr int32_t EXT_CLEAR_NOT_TAKEN = 10029;      // ClearText: the clear or the window's frame
constexpr int32_t EXT_SCROLL_NOT_TAKEN = 10030;     // ScrollText: the frame
constexpr int32_t EXT_REFRESH_NOT_TAKEN = 10031;    // RefreshWindow: the frame
constexpr int32_t EXT_WINDOW_NOT_TAKEN = 10032;     // CreateWindow: the cursor command
constexpr int32_t EXT_BITMAP_NOT_TAKEN = 10033;     // DisplayBitmap: the graphics command
constexpr int32_t EXT_PROPERTY_NOT_TAKEN = 10034;   // SetPropertyNumber: the property's command
constexpr int32_t EXT_CLAIM_NOT_TAKEN = 10035;      // ClaimDevice: a query or reset
constexpr int32_t EXT_UPDATE_NOT_TAKEN = 10036;     // UpdateFirmware: a protocol command or image bytes

// ClaimDevice on a network port (rfc2217:// or tcp://): why it did not open.
constexpr int32_t EXT_NET_UNREACHABLE = 10040;     // host unknown, connection refused or not accepted in time
constexpr int32_t EXT_NET_NOT_NEGOTIATED = 10041;  // the server accepted but did not negotiate or answer in time
constexpr int32_t EXT_NET_PROTOCOL = 10042;        // the server sent what is no Telnet COM port control
constexpr int32_t EXT_NET_CLOSED = 10043;          // the server hung up (its device busy or missing)

}  // namespace opos
