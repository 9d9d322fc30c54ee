// The OPOS Line Display control object: what an application holds to reach a
// line display. Open(DeviceName) looks the device up under
// HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay, creates the service
// object named by the key's default value and opens it; every method and
// property afterwards goes to that service object, and the control keeps
// ResultCode and ResultCodeExtended of the last call. Status updates of the
// service object reach the application as StatusUpdateEvent.
//
// Two faces, one object:
//  - IDispatch, for late-bound hosts: the members of kLineDisplayControlInfo
//    with the DISPIDs below; the event StatusUpdateEvent (DISPID 5, one
//    VT_I4) is invoked on the sink handed to SetEventSink.
//  - ILineDisplayControl, for C++ hosts: the same methods, the properties by
//    their OPOS index, and a callback for the event; text in UTF-16, or in
//    UTF-8 through the overloads beside them.
//
// After a call whose result code is not 0, LastFailureReason() (the
// property LastFailureReason on the dispatch face) says why in words.
//
// Threading: the event arrives on whatever thread the service object fires
// it (its status monitor), and the control never runs the handler
// concurrently with itself. The handler may call the control back, close it
// or drop it while the application's thread is inside a call: that call ends
// on the open service object, and the calls after a Close answer
// OPOS_E_CLOSED. A Close from a handler while another thread's call is under
// way returns at once and the device is closed when that call returns; a
// Close from any other thread waits for calls under way.
#pragma once

// The interface and the headers it includes take C++17 or later (the
// compilers' default); an older standard would fail deep in them instead
// of here.
#if __cplusplus < 201703L
#error "lineDisplayControl.h needs C++17 or later: compile with -std=c++17"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "com/automation.h"
#include "com/typelib.h"
#include "oposConstants.h"

namespace linedisplay {

// The OPOS values (result codes, states, parameter and property values,
// property indexes, POLEDRV's DirectIO command) are those of
// oposConstants.h, here by their names as well: linedisplay::OPOS_SUCCESS
// is opos::OPOS_SUCCESS.
using namespace opos;

// Text in UTF-8 and the UTF-16 of the control's methods. Malformed UTF-8
// becomes U+FFFD, so that text from outside never ends a call early.
std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);

// Numeric properties by their OPOS index.
enum class NumberProperty : int32_t {
  Claimed = PIDX_Claimed,
  DeviceEnabled = PIDX_DeviceEnabled,
  FreezeEvents = PIDX_FreezeEvents,
  ResultCode = PIDX_ResultCode,
  ResultCodeExtended = PIDX_ResultCodeExtended,
  ServiceObjectVersion = PIDX_ServiceObjectVersion,
  State = PIDX_State,
  BinaryConversion = PIDX_BinaryConversion,
  PowerNotify = PIDX_PowerNotify,
  PowerState = PIDX_PowerState,
  CapPowerReporting = PIDX_CapPowerReporting,
  CharacterSet = PIDXDisp_CharacterSet,
  Columns = PIDXDisp_Columns,
  CurrentWindow = PIDXDisp_CurrentWindow,
  CursorColumn = PIDXDisp_CursorColumn,
  CursorRow = PIDXDisp_CursorRow,
  CursorUpdate = PIDXDisp_CursorUpdate,
  DeviceBrightness = PIDXDisp_DeviceBrightness,
  DeviceColumns = PIDXDisp_DeviceColumns,
  DeviceDescriptors = PIDXDisp_DeviceDescriptors,
  DeviceRows = PIDXDisp_DeviceRows,
  DeviceWindows = PIDXDisp_DeviceWindows,
  InterCharacterWait = PIDXDisp_InterCharacterWait,
  MarqueeRepeatWait = PIDXDisp_MarqueeRepeatWait,
  MarqueeType = PIDXDisp_MarqueeType,
  MarqueeUnitWait = PIDXDisp_MarqueeUnitWait,
  Rows = PIDXDisp_Rows,
  MarqueeFormat = PIDXDisp_MarqueeFormat,
  BlinkRate = PIDXDisp_BlinkRate,
  CursorType = PIDXDisp_CursorType,
  GlyphHeight = PIDXDisp_GlyphHeight,
  GlyphWidth = PIDXDisp_GlyphWidth,
  MapCharacterSet = PIDXDisp_MapCharacterSet,
  MaximumX = PIDXDisp_MaximumX,
  MaximumY = PIDXDisp_MaximumY,
  ScreenMode = PIDXDisp_ScreenMode,
  CapBlink = PIDXDisp_CapBlink,
  CapBrightness = PIDXDisp_CapBrightness,
  CapCharacterSet = PIDXDisp_CapCharacterSet,
  CapDescriptors = PIDXDisp_CapDescriptors,
  CapHMarquee = PIDXDisp_CapHMarquee,
  CapICharWait = PIDXDisp_CapICharWait,
  CapVMarquee = PIDXDisp_CapVMarquee,
  CapBlinkRate = PIDXDisp_CapBlinkRate,
  CapCursorType = PIDXDisp_CapCursorType,
  CapCustomGlyph = PIDXDisp_CapCustomGlyph,
  CapReadBack = PIDXDisp_CapReadBack,
  CapReverse = PIDXDisp_CapReverse,
};

enum class StringProperty : int32_t {
  CheckHealthText = PIDX_CheckHealthText,
  DeviceDescription = PIDX_DeviceDescription,
  DeviceName = PIDX_DeviceName,
  ServiceObjectDescription = PIDX_ServiceObjectDescription,
  CharacterSetList = PIDXDisp_CharacterSetList,
  CustomGlyphList = PIDXDisp_CustomGlyphList,
  ScreenModeList = PIDXDisp_ScreenModeList,
};

// DISPIDs of the control's dispatch interface. The ones an existing host
// binds to by number come first and are fixed; the others are this
// control's own.
namespace dispid {
// Fixed.
constexpr host::DISPID CapPowerReporting = 12;
constexpr host::DISPID DeviceEnabled = 17;
constexpr host::DISPID PowerNotify = 20;
constexpr host::DISPID ResultCode = 22;
constexpr host::DISPID ResultCodeExtended = 23;
constexpr host::DISPID ServiceObjectDescription = 27;
constexpr host::DISPID DeviceDescription = 29;
constexpr host::DISPID ClaimDevice = 32;
constexpr host::DISPID Close = 35;
constexpr host::DISPID Open = 37;
constexpr host::DISPID CharacterSet = 57;
constexpr host::DISPID CharacterSetList = 58;
constexpr host::DISPID CurrentWindow = 60;
constexpr host::DISPID DeviceColumns = 65;
constexpr host::DISPID DeviceDescriptors = 66;
constexpr host::DISPID DeviceRows = 67;
constexpr host::DISPID MarqueeRepeatWait = 71;
constexpr host::DISPID MarqueeType = 72;
constexpr host::DISPID MarqueeUnitWait = 73;
constexpr host::DISPID ClearText = 81;
constexpr host::DISPID CreateWindow = 82;
constexpr host::DISPID DestroyWindow = 83;
constexpr host::DISPID DisplayText = 84;
constexpr host::DISPID DisplayTextAt = 85;
constexpr host::DISPID DisplayBitmap = 91;
constexpr host::DISPID BlinkRate = 100;
constexpr host::DISPID MapCharacterSet = 113;
constexpr host::DISPID ScreenMode = 116;
constexpr host::DISPID ScreenModeList = 117;
// This control's own.
constexpr host::DISPID BinaryConversion = 11;
constexpr host::DISPID CheckHealthText = 13;
constexpr host::DISPID Claimed = 14;
constexpr host::DISPID FreezeEvents = 18;
constexpr host::DISPID PowerState = 21;
constexpr host::DISPID State = 24;
constexpr host::DISPID ServiceObjectVersion = 28;
constexpr host::DISPID DeviceName = 30;
constexpr host::DISPID CheckHealth = 31;
constexpr host::DISPID DirectIO = 36;
constexpr host::DISPID ReleaseDevice = 38;
constexpr host::DISPID CompareFirmwareVersion = 39;
constexpr host::DISPID ResetStatistics = 40;
constexpr host::DISPID RetrieveStatistics = 41;
constexpr host::DISPID UpdateFirmware = 42;
constexpr host::DISPID UpdateStatistics = 43;
constexpr host::DISPID CapBlink = 50;
constexpr host::DISPID CapBrightness = 51;
constexpr host::DISPID CapCharacterSet = 52;
constexpr host::DISPID CapDescriptors = 53;
constexpr host::DISPID CapHMarquee = 54;
constexpr host::DISPID CapICharWait = 55;
constexpr host::DISPID CapVMarquee = 56;
constexpr host::DISPID Columns = 59;
constexpr host::DISPID CursorColumn = 61;
constexpr host::DISPID CursorRow = 62;
constexpr host::DISPID CursorUpdate = 63;
constexpr host::DISPID DeviceBrightness = 64;
constexpr host::DISPID DeviceWindows = 68;
constexpr host::DISPID InterCharacterWait = 69;
constexpr host::DISPID MarqueeFormat = 70;
constexpr host::DISPID Rows = 74;
constexpr host::DISPID ClearDescriptors = 80;
constexpr host::DISPID RefreshWindow = 86;
constexpr host::DISPID ScrollText = 87;
constexpr host::DISPID SetDescriptor = 88;
constexpr host::DISPID DefineGlyph = 89;
constexpr host::DISPID ReadCharacterAtCursor = 90;
constexpr host::DISPID SetBitmap = 92;
constexpr host::DISPID CapBlinkRate = 101;
constexpr host::DISPID CapCursorType = 102;
constexpr host::DISPID CapCustomGlyph = 103;
constexpr host::DISPID CapReadBack = 104;
constexpr host::DISPID CapReverse = 105;
constexpr host::DISPID CursorType = 106;
constexpr host::DISPID CustomGlyphList = 107;
constexpr host::DISPID GlyphHeight = 108;
constexpr host::DISPID GlyphWidth = 109;
constexpr host::DISPID MaximumX = 114;
constexpr host::DISPID MaximumY = 115;
constexpr host::DISPID LastFailureReason = 300;
// What the service object invokes on the dispatch it gets from OpenService.
constexpr host::DISPID SOData = 200;
constexpr host::DISPID SODirectIO = 201;
constexpr host::DISPID SOError = 202;
constexpr host::DISPID SOOutputComplete = 203;
constexpr host::DISPID SOStatusUpdate = 204;
// The event the control raises on its host's sink.
constexpr host::DISPID StatusUpdateEvent = 5;
}  // namespace dispid

// The control's dispatch interface: every method (parameters in order, the
// long result code as retval), every property as a get member and, when the
// service object may accept a value, a put member, and the five service
// object callbacks. Booleans are VT_BOOL, strings VT_BSTR, the rest VT_I4.
extern const host::InterfaceInfo kLineDisplayControlInfo;

// Its identity as a COM interface.
inline constexpr host::IID IID_ILineDisplayControl =
    host::MakeGuid("{3B7E51C4-8D26-4A93-B1F0-52C9E7A4D816}");

class ILineDisplayControl : public host::IDispatch {
 public:
  virtual int32_t Open(std::u16string_view deviceName) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t ClaimDevice(int32_t timeout) = 0;
  virtual int32_t ReleaseDevice() = 0;
  virtual int32_t CheckHealth(int32_t level) = 0;
  virtual int32_t DirectIO(int32_t command, int32_t* data, std::u16string* string) = 0;
  virtual int32_t DisplayText(std::u16string_view data, int32_t attribute) = 0;
  virtual int32_t DisplayTextAt(int32_t row, int32_t column, std::u16string_view data,
                                int32_t attribute) = 0;
  virtual int32_t ClearText() = 0;
  virtual int32_t ScrollText(int32_t direction, int32_t units) = 0;
  virtual int32_t SetDescriptor(int32_t descriptor, int32_t attribute) = 0;
  virtual int32_t ClearDescriptors() = 0;
  virtual int32_t RefreshWindow(int32_t window) = 0;
  virtual int32_t ReadCharacterAtCursor(int32_t* character) = 0;
  virtual int32_t DefineGlyph(int32_t glyphCode, std::u16string_view glyph) = 0;
  virtual int32_t CreateWindow(int32_t viewportRow, int32_t viewportColumn,
                               int32_t viewportHeight, int32_t viewportWidth,
                               int32_t windowHeight, int32_t windowWidth) = 0;
  virtual int32_t DestroyWindow() = 0;
  virtual int32_t CompareFirmwareVersion(std::u16string_view firmwareFileName,
                                         int32_t* result) = 0;
  virtual int32_t ResetStatistics(std::u16string_view statisticsBuffer) = 0;
  virtual int32_t RetrieveStatistics(std::u16string* statisticsBuffer) = 0;
  virtual int32_t UpdateFirmware(std::u16string_view firmwareFileName) = 0;
  virtual int32_t UpdateStatistics(std::u16string_view statisticsBuffer) = 0;
  virtual int32_t DisplayBitmap(std::u16string_view fileName, int32_t width, int32_t alignmentX,
                                int32_t alignmentY) = 0;
  virtual int32_t SetBitmap(int32_t bitmapNumber, std::u16string_view fileName, int32_t width,
                            int32_t alignmentX, int32_t alignmentY) = 0;

  // Properties. A read leaves ResultCode alone (on a closed control it
  // answers 0 or the empty text and sets ResultCode to OPOS_E_CLOSED); a
  // write sets ResultCode and ResultCodeExtended from the service object.
  // ResultCode, ResultCodeExtended and State are the control's own.
  virtual int32_t GetNumber(NumberProperty property) = 0;
  virtual void SetNumber(NumberProperty property, int32_t value) = 0;
  virtual std::u16string GetString(StringProperty property) = 0;
  int32_t ResultCode() { return GetNumber(NumberProperty::ResultCode); }
  int32_t ResultCodeExtended() { return GetNumber(NumberProperty::ResultCodeExtended); }

  // Why the last call whose result code was not 0 failed, in words a user
  // can act on (for example "COM5 is not mapped to a device: run
  // `serialports scan`"): the service object's reason, or the control's own
  // (Open, a closed control); empty when none is known. A call that
  // succeeds leaves it as it is.
  virtual std::u16string LastFailureReason() = 0;
  std::string LastFailureReasonUtf8() { return ToUtf8(LastFailureReason()); }

  // The text methods and properties with text in UTF-8.
  int32_t Open(std::string_view deviceName) { return Open(FromUtf8(deviceName)); }
  int32_t DisplayText(std::string_view data, int32_t attribute) { return DisplayText(FromUtf8(data), attribute); }
  int32_t DisplayTextAt(int32_t row, int32_t column, std::string_view data, int32_t attribute) {
    return DisplayTextAt(row, column, FromUtf8(data), attribute);
  }
  int32_t DisplayBitmap(std::string_view fileName, int32_t width, int32_t alignmentX, int32_t alignmentY) {
    return DisplayBitmap(FromUtf8(fileName), width, alignmentX, alignmentY);
  }
  int32_t SetBitmap(int32_t bitmapNumber, std::string_view fileName, int32_t width, int32_t alignmentX,
                    int32_t alignmentY) {
    return SetBitmap(bitmapNumber, FromUtf8(fileName), width, alignmentX, alignmentY);
  }
  int32_t UpdateFirmware(std::string_view firmwareFileName) { return UpdateFirmware(FromUtf8(firmwareFileName)); }
  int32_t CompareFirmwareVersion(std::string_view firmwareFileName, int32_t* result) {
    return CompareFirmwareVersion(FromUtf8(firmwareFileName), result);
  }
  std::string GetStringUtf8(StringProperty property) { return ToUtf8(GetString(property)); }

  // The StatusUpdateEvent handler (empty: none) and the dispatch sink that
  // gets Invoke(DISPID 5) with the status (null: none; held with a
  // reference). Both may be set at any time.
  virtual void SetStatusUpdateHandler(std::function<void(int32_t status)> handler) = 0;
  virtual void SetEventSink(host::IDispatch* sink) = 0;

 protected:
  ~ILineDisplayControl() = default;
};

}  // namespace linedisplay

// A new control, closed, with one reference for the caller. The C++ face and
// the IDispatch face are the same pointer. In the system's convention, as
// every entry point of a Windows module.
extern "C" host::HRESULT HOST_COMCALL CreateLineDisplayControl(linedisplay::ILineDisplayControl** control);
