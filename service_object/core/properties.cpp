// Property access by OPOS property index.
#include <algorithm>
#include <string>

#include "com/automation.h"
#include "core/failureReasons.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "sys/codepage.h"
#include "sys/text.h"

using namespace host;
using namespace opos;
using poledrv::kWindowCount;
using poledrv::WindowRecord;

namespace {

// The service object's version travels in characters 28 to 35 of its
// description, where the test utility reads it.
constexpr char16_t kServiceObjectDescription[] = u"VORNE LineDisplay OPOS SO V.1.13.059";

// Windows wider than this are narrowed when their Columns is read.
constexpr int32_t kMaxReportedColumns = 20;
constexpr int32_t kMinMarqueeRepeatWait = 100;
constexpr int32_t kMinBlinkRate = 100;

}  // namespace

void CPOSLDisplay::PropertyCommandNotTaken() { ResultCode = NotTaken(EXT_PROPERTY_NOT_TAKEN); }

HRESULT CPOSLDisplay::GetPropertyNumber(int32_t PropIndex, int32_t* pNumber) {
  if (!pNumber) return S_OK;
  WindowRecord* w = CurrentRecord();
  // Window values come from the current window's record; a current window
  // outside the records has only its copies.
  auto fromWindow = [&](int32_t WindowRecord::*field, int32_t copy) {
    *pNumber = w ? w->*field : copy;
  };
  switch (PropIndex) {
    case PIDX_Claimed: *pNumber = Claimed; break;
    case PIDX_DeviceEnabled: *pNumber = DeviceEnabled; break;
    case PIDX_FreezeEvents: *pNumber = FreezeEvents; break;
    case PIDX_ResultCode: *pNumber = ResultCode; break;
    case PIDX_ResultCodeExtended: *pNumber = ResultCodeExtended; break;
    case PIDX_ServiceObjectVersion: *pNumber = ServiceObjectVersion; break;
    case PIDX_State: *pNumber = State; break;
    case PIDX_BinaryConversion: *pNumber = BinaryConversion; break;
    case PIDX_PowerNotify: *pNumber = PowerNotify; break;
    case PIDX_PowerState: *pNumber = PowerState; break;
    case PIDX_CapPowerReporting: *pNumber = CapPowerReporting; break;
    case PIDXDisp_CharacterSet: *pNumber = CharacterSet; break;
    case PIDXDisp_Columns:
      if (w) {
        if (w->Columns > kMaxReportedColumns) w->Columns = kMaxReportedColumns;
        *pNumber = w->Columns;
      } else {
        *pNumber = Columns;
      }
      break;
    case PIDXDisp_CurrentWindow: *pNumber = CurrentWindow; break;
    case PIDXDisp_CursorColumn: fromWindow(&WindowRecord::CursorColumn, CursorColumn); break;
    case PIDXDisp_CursorRow: fromWindow(&WindowRecord::CursorRow, CursorRow); break;
    case PIDXDisp_CursorUpdate: *pNumber = CursorUpdate; break;
    case PIDXDisp_DeviceBrightness: *pNumber = DeviceBrightness; break;
    case PIDXDisp_DeviceColumns: *pNumber = DeviceColumns; break;
    case PIDXDisp_DeviceDescriptors:
      // Answers the display's firmware version, which the test utility
      // reads through this index.
      DeviceDescriptors = firmwareVersion;
      *pNumber = DeviceDescriptors;
      break;
    case PIDXDisp_DeviceRows: *pNumber = DeviceRows; break;
    case PIDXDisp_DeviceWindows: *pNumber = DeviceWindows; break;
    case PIDXDisp_InterCharacterWait: fromWindow(&WindowRecord::InterCharacterWait, InterCharacterWait); break;
    case PIDXDisp_MarqueeRepeatWait: fromWindow(&WindowRecord::MarqueeRepeatWait, MarqueeRepeatWait); break;
    case PIDXDisp_MarqueeType: fromWindow(&WindowRecord::MarqueeType, MarqueeType); break;
    case PIDXDisp_MarqueeUnitWait: fromWindow(&WindowRecord::MarqueeUnitWait, MarqueeUnitWait); break;
    case PIDXDisp_Rows: fromWindow(&WindowRecord::Rows, Rows); break;
    case PIDXDisp_MarqueeFormat: fromWindow(&WindowRecord::MarqueeFormat, MarqueeFormat); break;
    case PIDXDisp_BlinkRate: *pNumber = BlinkRate; break;
    case PIDXDisp_CursorType: *pNumber = CursorType; break;
    case PIDXDisp_GlyphHeight: *pNumber = GlyphHeight; break;
    case PIDXDisp_GlyphWidth: *pNumber = GlyphWidth; break;
    case PIDXDisp_MaximumX: *pNumber = MaximumX; break;
    case PIDXDisp_MaximumY: *pNumber = MaximumY; break;
    case PIDXDisp_CapBlink: *pNumber = CapBlink; break;
    case PIDXDisp_CapBrightness: *pNumber = CapBrightness; break;
    case PIDXDisp_CapCharacterSet: *pNumber = CapCharacterSet; break;
    case PIDXDisp_CapDescriptors: *pNumber = CapDescriptors; break;
    case PIDXDisp_CapHMarquee: *pNumber = CapHMarquee; break;
    case PIDXDisp_CapICharWait: *pNumber = CapICharWait; break;
    case PIDXDisp_CapVMarquee: *pNumber = CapVMarquee; break;
    case PIDXDisp_CapBlinkRate: *pNumber = CapBlinkRate; break;
    case PIDXDisp_CapCursorType: *pNumber = CapCursorType; break;
    case PIDXDisp_CapCustomGlyph: *pNumber = CapCustomGlyph; break;
    case PIDXDisp_CapReadBack: *pNumber = CapReadBack; break;
    case PIDXDisp_CapReverse: *pNumber = CapReverse; break;
    default: break;  // MapCharacterSet, ScreenMode and unknown indexes stay unwritten
  }
  return S_OK;
}

HRESULT CPOSLDisplay::SetPropertyNumber(int32_t PropIndex, int32_t Number) {
  ResultCode = OPOS_SUCCESS;
  WindowRecord* w = CurrentRecord();
  switch (PropIndex) {
    case PIDX_DeviceEnabled:
      if (!Claimed) {
        ResultCode = OPOS_E_NOTCLAIMED;
        SetFailureReason(poledrv::kNotClaimedReason);
        break;
      }
      DeviceEnabled = Number != 0;
      if (DeviceEnabled) {
        AllowAnimation();
      } else {
        StopWindowTimers();
      }
      break;
    case PIDX_FreezeEvents: FreezeEvents = Number != 0; break;
    case PIDX_BinaryConversion: BinaryConversion = Number; break;
    case PIDX_PowerNotify: PowerNotify = Number; break;
    case PIDXDisp_CharacterSet: SetCharacterSet(Number); break;
    case PIDXDisp_CurrentWindow:
      // Only the five window records exist.
      if (Number < 0 || Number >= kWindowCount) {
        ResultCode = OPOS_E_ILLEGAL;
        break;
      }
      CurrentWindow = Number;
      LoadCurrentWindowCopies(Number);
      break;
    case PIDXDisp_CursorColumn:
    case PIDXDisp_CursorRow:
      if (PropIndex == PIDXDisp_CursorColumn) {
        CursorColumn = Number;
        if (w) w->CursorColumn = Number;
      } else {
        CursorRow = Number;
        if (w) w->CursorRow = Number;
      }
      // Window coordinates, 1-based on the wire; the viewport origin is not added.
      if (!SendCommand(poledrv::command::CursorPosition(static_cast<uint8_t>(CursorColumn + 1),
                                                        static_cast<uint8_t>(CursorRow + 1))))
        PropertyCommandNotTaken();
      break;
    case PIDXDisp_CursorUpdate: CursorUpdate = static_cast<int16_t>(Number); break;
    case PIDXDisp_DeviceBrightness:
      DeviceBrightness = Number;
      if (!SendCommand(poledrv::command::Brightness(static_cast<uint8_t>(Number))))
        PropertyCommandNotTaken();
      break;
    case PIDXDisp_InterCharacterWait:
      InterCharacterWait = Number;
      if (w) w->InterCharacterWait = Number;
      break;
    case PIDXDisp_MarqueeRepeatWait:
      MarqueeRepeatWait = std::max(Number, kMinMarqueeRepeatWait);
      if (w) w->MarqueeRepeatWait = MarqueeRepeatWait;
      break;
    case PIDXDisp_MarqueeType: SetMarqueeType(Number); break;
    case PIDXDisp_MarqueeUnitWait: SetMarqueeUnitWait(Number); break;
    case PIDXDisp_MarqueeFormat:
      MarqueeFormat = Number;
      if (w) w->MarqueeFormat = Number;
      break;
    case PIDXDisp_BlinkRate:
      BlinkRate = std::max(Number, kMinBlinkRate);
      if (w) w->BlinkRate = BlinkRate;
      break;
    case PIDXDisp_CursorType: CursorType = Number; break;
    case PIDXDisp_MapCharacterSet:
      // Turning mapping off again is what an application setting false expects.
      MapCharacterSet = Number != 0;
      break;
    case PIDXDisp_ScreenMode: SetScreenMode(Number); break;
    default: ResultCode = OPOS_E_ILLEGAL; break;
  }
  return ResultCode;
}

HRESULT CPOSLDisplay::GetPropertyString(int32_t PropIndex, BSTR* pString) {
  // "%s[ver.%d]-%s" of the model, the firmware version and the USB id,
  // built whole whatever the lengths of the registry's texts.
  deviceDescription = DeviceModel + u"[ver." + Utf8ToUtf16(std::to_string(firmwareVersion)) + u"]-" + vidPid;
  ServiceObjectDescription = kServiceObjectDescription;
  if (!pString) return S_OK;
  const std::u16string* text = nullptr;
  switch (PropIndex) {
    case PIDX_CheckHealthText: text = &CheckHealthText; break;
    case PIDX_DeviceDescription: text = &deviceDescription; break;
    case PIDX_DeviceName: text = &DeviceName; break;
    case PIDX_ServiceObjectDescription: text = &ServiceObjectDescription; break;
    case PIDXDisp_CharacterSetList: text = &codePageListText; break;
    case PIDXDisp_CustomGlyphList: text = &CustomGlyphList; break;
    case PIDXDisp_ScreenModeList: text = &ScreenModeList; break;
    default: return S_OK;  // unknown indexes leave String as it was
  }
  *pString = SysAllocString(std::u16string_view(*text));
  return S_OK;
}

// Every index is accepted and nothing changes; ResultCode stays.
HRESULT CPOSLDisplay::SetPropertyString(int32_t /*PropIndex*/, BSTR /*String*/) { return S_OK; }
