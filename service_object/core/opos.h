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
constexpr int32_t OPOS_E_NOEXIST = 109;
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
// Marquee types that move it, and the directions of ScrollText.
constexpr int32_t DISP_MT_UP = 1;
constexpr int32_t DISP_MT_DOWN = 2;
constexpr int32_t DISP_MT_LEFT = 3;
constexpr int32_t DISP_MT_RIGHT = 4;
constexpr int32_t DISP_ST_UP = 1;
constexpr int32_t DISP_ST_DOWN = 2;
constexpr int32_t DISP_ST_LEFT = 3;
constexpr int32_t DISP_ST_RIGHT = 4;

// Property indexes of GetPropertyNumber / SetPropertyNumber.
constexpr int32_t PIDX_Claimed = 1;
constexpr int32_t PIDX_DeviceEnabled = 3;
constexpr int32_t PIDX_FreezeEvents = 4;
constexpr int32_t PIDX_ResultCode = 6;
constexpr int32_t PIDX_ResultCodeExtended = 7;
constexpr int32_t PIDX_ServiceObjectVersion = 8;
constexpr int32_t PIDX_State = 9;
constexpr int32_t PIDX_BinaryConversion = 11;
constexpr int32_t PIDX_PowerNotify = 13;
constexpr int32_t PIDX_PowerState = 14;
constexpr int32_t PIDX_CapPowerReporting = 501;
constexpr int32_t PIDXDisp_CharacterSet = 5001;
constexpr int32_t PIDXDisp_Columns = 5002;
constexpr int32_t PIDXDisp_CurrentWindow = 5003;
constexpr int32_t PIDXDisp_CursorColumn = 5004;
constexpr int32_t PIDXDisp_CursorRow = 5005;
constexpr int32_t PIDXDisp_CursorUpdate = 5006;
constexpr int32_t PIDXDisp_DeviceBrightness = 5007;
constexpr int32_t PIDXDisp_DeviceColumns = 5008;
constexpr int32_t PIDXDisp_DeviceDescriptors = 5009;
constexpr int32_t PIDXDisp_DeviceRows = 5010;
constexpr int32_t PIDXDisp_DeviceWindows = 5011;
constexpr int32_t PIDXDisp_InterCharacterWait = 5012;
constexpr int32_t PIDXDisp_MarqueeRepeatWait = 5013;
constexpr int32_t PIDXDisp_MarqueeType = 5014;
constexpr int32_t PIDXDisp_MarqueeUnitWait = 5015;
constexpr int32_t PIDXDisp_Rows = 5016;
constexpr int32_t PIDXDisp_MarqueeFormat = 5017;
constexpr int32_t PIDXDisp_BlinkRate = 5018;
constexpr int32_t PIDXDisp_CursorType = 5019;
constexpr int32_t PIDXDisp_GlyphHeight = 5020;
constexpr int32_t PIDXDisp_GlyphWidth = 5021;
constexpr int32_t PIDXDisp_MapCharacterSet = 5022;
constexpr int32_t PIDXDisp_MaximumX = 5023;
constexpr int32_t PIDXDisp_MaximumY = 5024;
constexpr int32_t PIDXDisp_ScreenMode = 5025;
constexpr int32_t PIDXDisp_CapBlink = 5501;
constexpr int32_t PIDXDisp_CapBrightness = 5502;
constexpr int32_t PIDXDisp_CapCharacterSet = 5503;
constexpr int32_t PIDXDisp_CapDescriptors = 5504;
constexpr int32_t PIDXDisp_CapHMarquee = 5505;
constexpr int32_t PIDXDisp_CapICharWait = 5506;
constexpr int32_t PIDXDisp_CapVMarquee = 5507;
constexpr int32_t PIDXDisp_CapBlinkRate = 5508;
constexpr int32_t PIDXDisp_CapCursorType = 5509;
constexpr int32_t PIDXDisp_CapCustomGlyph = 5510;
constexpr int32_t PIDXDisp_CapReadBack = 5511;
constexpr int32_t PIDXDisp_CapReverse = 5512;
// String properties.
constexpr int32_t PIDX_CheckHealthText = 1000001;
constexpr int32_t PIDX_DeviceDescription = 1000002;
constexpr int32_t PIDX_DeviceName = 1000003;
constexpr int32_t PIDX_ServiceObjectDescription = 1000004;
constexpr int32_t PIDXDisp_CharacterSetList = 1005001;
constexpr int32_t PIDXDisp_CustomGlyphList = 1005002;
constexpr int32_t PIDXDisp_ScreenModeList = 1005003;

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


// DirectIO commands of this service object.
// The reason for the last failure: pString := the reason in words, with what
// to do, for the last call whose result code was not 0 (empty when none is
// known); pData := that result code (0: none). ResultCode and
// ResultCodeExtended keep their values. The number spells "POLE", so that
// no other service object's command is taken for it; the control object's
// header names it as POLEDRV_DIO_FAILURE_REASON.
constexpr int32_t DIO_FAILURE_REASON = 0x504F4C45;

}  // namespace opos
