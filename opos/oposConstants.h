// The OPOS Line Display values every part of POLEDRV speaks: result codes,
// states, power, the values of the methods' parameters and of the
// properties, the property indexes of GetPropertyNumber/SetPropertyNumber,
// and POLEDRV's own DirectIO command. The service object, the control
// object, the dialogs and the bindings all take them from here; the
// control object's public header includes this one, so it is installed
// beside it. Plain constants, so that any C++ standard from C++11 on reads it.
#pragma once

#include <cstdint>

namespace opos {

// Result codes (ResultCode, and what every method answers).
constexpr int32_t OPOS_SUCCESS = 0;
constexpr int32_t OPOS_E_CLOSED = 101;
constexpr int32_t OPOS_E_CLAIMED = 102;
constexpr int32_t OPOS_E_NOTCLAIMED = 103;
constexpr int32_t OPOS_E_NOSERVICE = 104;
constexpr int32_t OPOS_E_DISABLED = 105;
constexpr int32_t OPOS_E_ILLEGAL = 106;
constexpr int32_t OPOS_E_NOHARDWARE = 107;
constexpr int32_t OPOS_E_OFFLINE = 108;
constexpr int32_t OPOS_E_NOEXIST = 109;
constexpr int32_t OPOS_E_EXISTS = 110;
constexpr int32_t OPOS_E_FAILURE = 111;
constexpr int32_t OPOS_E_TIMEOUT = 112;
constexpr int32_t OPOS_E_BUSY = 113;
constexpr int32_t OPOS_E_EXTENDED = 114;
constexpr int32_t OPOS_E_DEPRECATED = 115;

// State: closed until Open succeeds; otherwise what the service object says.
constexpr int32_t OPOS_S_CLOSED = 1;
constexpr int32_t OPOS_S_IDLE = 2;
constexpr int32_t OPOS_S_BUSY = 3;
constexpr int32_t OPOS_S_ERROR = 4;

// PowerNotify, CapPowerReporting, and the power states of PowerState.
constexpr int32_t OPOS_PN_DISABLED = 0;
constexpr int32_t OPOS_PN_ENABLED = 1;
constexpr int32_t OPOS_PR_NONE = 0;
constexpr int32_t OPOS_PR_STANDARD = 1;
constexpr int32_t OPOS_PR_ADVANCED = 2;
constexpr int32_t OPOS_PS_UNKNOWN = 2000;
constexpr int32_t OPOS_PS_ONLINE = 2001;
constexpr int32_t OPOS_PS_OFF = 2002;
constexpr int32_t OPOS_PS_OFFLINE = 2003;
constexpr int32_t OPOS_PS_OFF_OFFLINE = 2004;
// The statuses of StatusUpdateEvent that report a new power state.
constexpr int32_t OPOS_SUE_POWER_ONLINE = 2001;
constexpr int32_t OPOS_SUE_POWER_OFF = 2002;
constexpr int32_t OPOS_SUE_POWER_OFFLINE = 2003;
constexpr int32_t OPOS_SUE_POWER_OFF_OFFLINE = 2004;

// BinaryConversion.
constexpr int32_t OPOS_BC_NONE = 0;
constexpr int32_t OPOS_BC_NIBBLE = 1;
constexpr int32_t OPOS_BC_DECIMAL = 2;

// The Level of CheckHealth.
constexpr int32_t OPOS_CH_INTERNAL = 1;
constexpr int32_t OPOS_CH_EXTERNAL = 2;
constexpr int32_t OPOS_CH_INTERACTIVE = 3;

// The Result of CompareFirmwareVersion.
constexpr int32_t OPOS_CFV_FIRMWARE_OLDER = 1;
constexpr int32_t OPOS_CFV_FIRMWARE_SAME = 2;
constexpr int32_t OPOS_CFV_FIRMWARE_NEWER = 3;
constexpr int32_t OPOS_CFV_FIRMWARE_DIFFERENT = 4;
constexpr int32_t OPOS_CFV_FIRMWARE_UNKNOWN = 5;

// The Attribute of DisplayText and DisplayTextAt.
constexpr int32_t DISP_DT_NORMAL = 0;
constexpr int32_t DISP_DT_BLINK = 1;
constexpr int32_t DISP_DT_REVERSE = 2;
constexpr int32_t DISP_DT_BLINK_REVERSE = 3;

// MarqueeType: NONE and INIT leave a window's text still, the others move
// it; and the Direction of ScrollText.
constexpr int32_t DISP_MT_NONE = 0;
constexpr int32_t DISP_MT_UP = 1;
constexpr int32_t DISP_MT_DOWN = 2;
constexpr int32_t DISP_MT_LEFT = 3;
constexpr int32_t DISP_MT_RIGHT = 4;
constexpr int32_t DISP_MT_INIT = 5;
constexpr int32_t DISP_ST_UP = 1;
constexpr int32_t DISP_ST_DOWN = 2;
constexpr int32_t DISP_ST_LEFT = 3;
constexpr int32_t DISP_ST_RIGHT = 4;

// MarqueeFormat.
constexpr int32_t DISP_MF_WALK = 0;
constexpr int32_t DISP_MF_PLACE = 1;

// CursorType (a shape, with DISP_CT_BLINK added for a blinking one), and
// the bits of CapCursorType.
constexpr int32_t DISP_CT_NONE = 0;
constexpr int32_t DISP_CT_FIXED = 1;
constexpr int32_t DISP_CT_BLOCK = 2;
constexpr int32_t DISP_CT_HALFBLOCK = 3;
constexpr int32_t DISP_CT_UNDERLINE = 4;
constexpr int32_t DISP_CT_REVERSE = 5;
constexpr int32_t DISP_CT_OTHER = 6;
constexpr int32_t DISP_CT_BLINK = 0x10000000;
constexpr int32_t DISP_CCT_NONE = 0;
constexpr int32_t DISP_CCT_FIXED = 1;
constexpr int32_t DISP_CCT_BLOCK = 2;
constexpr int32_t DISP_CCT_HALFBLOCK = 4;
constexpr int32_t DISP_CCT_UNDERLINE = 8;
constexpr int32_t DISP_CCT_REVERSE = 16;
constexpr int32_t DISP_CCT_OTHER = 32;
constexpr int32_t DISP_CCT_BLINK = 64;

// CapBlink, CapReverse and CapReadBack.
constexpr int32_t DISP_CB_NOBLINK = 0;
constexpr int32_t DISP_CB_BLINKALL = 1;
constexpr int32_t DISP_CB_BLINKEACH = 2;
constexpr int32_t DISP_CR_NONE = 0;
constexpr int32_t DISP_CR_REVERSEALL = 1;
constexpr int32_t DISP_CR_REVERSEEACH = 2;
constexpr int32_t DISP_CRB_NONE = 0;
constexpr int32_t DISP_CRB_SINGLE = 1;

// CharacterSet values besides code page numbers, and CapCharacterSet.
constexpr int32_t DISP_CS_UNICODE = 997;
constexpr int32_t DISP_CS_ASCII = 998;
constexpr int32_t DISP_CS_ANSI = 999;
constexpr int32_t DISP_CS_WINDOWS = 999;
constexpr int32_t DISP_CCS_NUMERIC = 0;
constexpr int32_t DISP_CCS_ALPHA = 1;
constexpr int32_t DISP_CCS_KANA = 10;
constexpr int32_t DISP_CCS_KANJI = 11;
constexpr int32_t DISP_CCS_UNICODE = 997;
constexpr int32_t DISP_CCS_ASCII = 998;
constexpr int32_t DISP_CCS_WINDOWS = 999;

// The Attribute of SetDescriptor.
constexpr int32_t DISP_SD_OFF = 0;
constexpr int32_t DISP_SD_ON = 1;
constexpr int32_t DISP_SD_BLINK = 2;

// The alignments of DisplayBitmap and SetBitmap (or a position in dots),
// and the width that keeps the bitmap's own.
constexpr int32_t DISP_BM_ASIS = -11;
constexpr int32_t DISP_BM_LEFT = -1;
constexpr int32_t DISP_BM_CENTER = -2;
constexpr int32_t DISP_BM_RIGHT = -3;
constexpr int32_t DISP_BM_TOP = -1;
constexpr int32_t DISP_BM_BOTTOM = -3;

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

// POLEDRV's DirectIO command that hands out the reason for the last
// failure: pString := the reason in words, with what to do, for the last
// call whose result code was not 0 (empty when none is known); pData :=
// that result code (0: none). ResultCode and ResultCodeExtended keep their
// values. The number spells "POLE", so that no other service object's
// command is taken for it. The control object asks it itself after every
// failing call (ILineDisplayControl::LastFailureReason).
constexpr int32_t POLEDRV_DIO_FAILURE_REASON = 0x504F4C45;

// POLEDRV's DirectIO command that asks the display to identify itself at
// a line speed, as a claim asks it: pData in: the speed in bit/s (0: the
// speed the port runs at); the port is set to it for the exchange and put
// back afterwards. pData out: the firmware version the answer gives (1 for
// a display that has no identification and answers the claim's probe
// instead); 0 when nothing came that reads as an identification. pString
// out: what came, with the bytes that are no printable ASCII as \xHH.
// ResultCode: 0 when the display answered; OPOS_E_TIMEOUT when it did not
// (which leaves no failure reason: it is the answer to the question);
// OPOS_E_ILLEGAL for a speed the port cannot take; OPOS_E_NOTCLAIMED when
// the port is not open (no claim has opened it). A device that answers at
// another speed than its configured one shows noise at that one: this is
// how a check finds the speed it answers at.
constexpr int32_t POLEDRV_DIO_IDENTIFY = 0x504F4C49;

}  // namespace opos
