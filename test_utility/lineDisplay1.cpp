// The late-bound calls of CLinedisplay1: arguments as automation values in
// reverse order, property puts with their one named argument, results
// converted to the declared type and copied into the dialog's own strings.
#include "lineDisplay1.h"

#include <algorithm>
#include <vector>

#include "lineDisplayControl.h"

using namespace host;
namespace id = linedisplay::dispid;

namespace {

// The view borrows the QString's buffer, so it is valid only while text lives and stays unchanged.
// The length comes from size(), so a null character inside the text does not cut it short.
std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

// The string belongs to the returned VARIANT. Callers put it in their args array and leave its
// release to Invoke.
VARIANT Str(const QString& text) { return MakeVariantBstr(View(text)); }

// Used for the observer's readable form only; the control gets the text without quotes.
QString Quoted(const QString& text) { return '"' + text + '"'; }

}  // namespace

// control must not be null. The reference taken here lets main release its own as soon as the
// dialog exists.
CLinedisplay1::CLinedisplay1(IDispatch* control) : control_(control) { control_->AddRef(); }

// Drops the reference without calling Close(); closing the device is left to the dialog.
CLinedisplay1::~CLinedisplay1() { control_->Release(); }

// The funnel for every property and method below. It takes ownership of what args hold and clears
// it whether the call succeeds or is refused, so a caller must neither clear nor reuse its array
// afterwards.
VARIANT CLinedisplay1::Invoke(const char* name, DISPID member, WORD flags, VARIANT* args,
                              unsigned count, VARTYPE kind, const QString& shown) {
  // Runs before the call and on the caller's own thread, so a call that is then refused still
  // appears in the trace.
  if (observer_) observer_(shown.isEmpty() ? QString::fromLatin1(name) : shown);
  // These are bitwise copies: a string argument is shared with the caller's array, not duplicated,
  // and is freed once, through this vector.
  std::vector<VARIANT> reversed(args, args + count);
  // DisplayTextAt(1, 5, "Hi", 0) goes out as 0, "Hi", 5, 1, because IDispatch expects the last
  // argument first.
  std::reverse(reversed.begin(), reversed.end());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = reversed.data();
  params.cArgs = count;
  // IDispatch requires the new value of a property put to be named DISPID_PROPERTYPUT.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  EXCEPINFO exception;
  // Starts as a failure, so a runner that returns without making the call ends in a DispatchError
  // and not in an unset result.
  HRESULT hr = E_UNEXPECTED;
  // Captures this function's locals by reference, which is why a runner has to finish the call
  // before it returns.
  const std::function<void()> call = [&] {
    hr = control_->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, kind == VT_EMPTY ? nullptr : &result,
                          &exception, nullptr);
  };
  if (run_)
    run_(call);
  else
    call();
  // Arguments and exception strings are freed before hr is examined, so the throws below leak
  // neither.
  for (VARIANT& arg : reversed) VariantClear(&arg);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // Only a failed dispatch throws. A device error arrives as an ordinary return value or through
  // ResultCode, which the dialog checks itself. The unsigned cast makes an HRESULT of -2147352573
  // print as 0x80020003.
  if (FAILED(hr)) {
    VariantClear(&result);
    throw DispatchError(QStringLiteral("the control object refused %1 (0x%2)")
                            .arg(QString::fromLatin1(name))
                            .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'))
                            .toStdString());
  }
  // Converting in place guarantees that callers read the right union member, for instance when the
  // control answers a VT_I4 request with a 16-bit integer.
  if (kind != VT_EMPTY && FAILED(VariantChangeType(&result, &result, 0, kind))) {
    VariantClear(&result);
    throw DispatchError(std::string("the control object answered ") + name + " with a value of the wrong type");
  }
  // A VT_BSTR result now belongs to the caller, which must clear it.
  return result;
}

int32_t CLinedisplay1::Long(const char* name, DISPID member, WORD flags, VARIANT* args, unsigned count,
                            const QString& shown) {
  QString call = shown;
  // Methods pass their own readable form; a property get without one is shown as "get
  // DeviceColumns".
  if (call.isEmpty() && flags == DISPATCH_PROPERTYGET) call = QStringLiteral("get ") + name;
  VARIANT result = Invoke(name, member, flags, args, count, VT_I4, call);
  // A VT_I4 owns no memory, so nothing has to be cleared.
  return result.lVal;
}

QString CLinedisplay1::Text(const char* name, DISPID member) {
  VARIANT result = Invoke(name, member, DISPATCH_PROPERTYGET, nullptr, 0, VT_BSTR,
                          QStringLiteral("get ") + name);
  const std::u16string_view text = BstrView(result.bstrVal);
  // The copy must come before VariantClear, which frees the characters that the view points to.
  QString copy = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  VariantClear(&result);
  return copy;
}

// A put returns nothing, so the dialog reads ResultCode after enabling the device to learn whether
// it worked.
void CLinedisplay1::Put(const char* name, DISPID member, VARIANT value, const QString& shown) {
  Invoke(name, member, DISPATCH_PROPERTYPUT, &value, 1, VT_EMPTY, QString::fromLatin1(name) + " = " + shown);
}

int32_t CLinedisplay1::GetCapPowerReporting() {
  return Long("CapPowerReporting", id::CapPowerReporting, DISPATCH_PROPERTYGET);
}
void CLinedisplay1::SetDeviceEnabled(bool enabled) {
  Put("DeviceEnabled", id::DeviceEnabled, MakeVariantBool(enabled), enabled ? "true" : "false");
}
// OPOS accepts this only while the device is disabled, hence its place before
// SetDeviceEnabled(true) when a device is opened.
void CLinedisplay1::SetPowerNotify(int32_t value) {
  Put("PowerNotify", id::PowerNotify, MakeVariantI4(value), QString::number(value));
}
// Reports on the latest method or property put, so read it before making another.
int32_t CLinedisplay1::GetResultCode() { return Long("ResultCode", id::ResultCode, DISPATCH_PROPERTYGET); }
int32_t CLinedisplay1::GetResultCodeExtended() {
  return Long("ResultCodeExtended", id::ResultCodeExtended, DISPATCH_PROPERTYGET);
}
QString CLinedisplay1::GetServiceObjectDescription() {
  return Text("ServiceObjectDescription", id::ServiceObjectDescription);
}
QString CLinedisplay1::GetDeviceDescription() { return Text("DeviceDescription", id::DeviceDescription); }

// Needs an open device and comes before enabling. The call can block for up to timeout
// milliseconds.
int32_t CLinedisplay1::ClaimDevice(int32_t timeout) {
  VARIANT args[] = {MakeVariantI4(timeout)};
  return Long("ClaimDevice", id::ClaimDevice, DISPATCH_METHOD, args, 1,
              QStringLiteral("ClaimDevice(%1)").arg(timeout));
}
int32_t CLinedisplay1::Close() { return Long("Close", id::Close, DISPATCH_METHOD, nullptr, 0, "Close()"); }
int32_t CLinedisplay1::Open(const QString& deviceName) {
  VARIANT args[] = {Str(deviceName)};
  return Long("Open", id::Open, DISPATCH_METHOD, args, 1, "Open(" + Quoted(deviceName) + ")");
}
void CLinedisplay1::SetCharacterSet(int32_t codePage) {
  Put("CharacterSet", id::CharacterSet, MakeVariantI4(codePage), QString::number(codePage));
}
QString CLinedisplay1::GetCharacterSetList() { return Text("CharacterSetList", id::CharacterSetList); }
int32_t CLinedisplay1::GetCurrentWindow() {
  return Long("CurrentWindow", id::CurrentWindow, DISPATCH_PROPERTYGET);
}
// Text, clearing, marquee and DestroyWindow calls that follow act on the window chosen here.
void CLinedisplay1::SetCurrentWindow(int32_t window) {
  Put("CurrentWindow", id::CurrentWindow, MakeVariantI4(window), QString::number(window));
}
int32_t CLinedisplay1::GetDeviceColumns() {
  return Long("DeviceColumns", id::DeviceColumns, DISPATCH_PROPERTYGET);
}
int32_t CLinedisplay1::GetDeviceDescriptors() {
  return Long("DeviceDescriptors", id::DeviceDescriptors, DISPATCH_PROPERTYGET);
}
int32_t CLinedisplay1::GetDeviceRows() { return Long("DeviceRows", id::DeviceRows, DISPATCH_PROPERTYGET); }
void CLinedisplay1::SetMarqueeRepeatWait(int32_t ms) {
  Put("MarqueeRepeatWait", id::MarqueeRepeatWait, MakeVariantI4(ms), QString::number(ms));
}
int32_t CLinedisplay1::GetMarqueeType() { return Long("MarqueeType", id::MarqueeType, DISPATCH_PROPERTYGET); }
// A scrolling line is built in order: 5 (init), then the text, then 3 (left) to start it.
void CLinedisplay1::SetMarqueeType(int32_t type) {
  Put("MarqueeType", id::MarqueeType, MakeVariantI4(type), QString::number(type));
}
void CLinedisplay1::SetMarqueeUnitWait(int32_t ms) {
  Put("MarqueeUnitWait", id::MarqueeUnitWait, MakeVariantI4(ms), QString::number(ms));
}
int32_t CLinedisplay1::ClearText() {
  return Long("ClearText", id::ClearText, DISPATCH_METHOD, nullptr, 0, "ClearText()");
}
// With 20 columns the dialog asks for (0, 0, 1, 20, 1, 30) and (1, 0, 1, 20, 1, 40): windows wider
// than their viewports, which leaves text to scroll.
int32_t CLinedisplay1::CreateWindow(int32_t viewportRow, int32_t viewportColumn, int32_t viewportHeight,
                                    int32_t viewportWidth, int32_t windowHeight, int32_t windowWidth) {
  VARIANT args[] = {MakeVariantI4(viewportRow),    MakeVariantI4(viewportColumn),
                    MakeVariantI4(viewportHeight), MakeVariantI4(viewportWidth),
                    MakeVariantI4(windowHeight),   MakeVariantI4(windowWidth)};
  return Long("CreateWindow", id::CreateWindow, DISPATCH_METHOD, args, 6,
              QStringLiteral("CreateWindow(%1, %2, %3, %4, %5, %6)")
                  .arg(viewportRow)
                  .arg(viewportColumn)
                  .arg(viewportHeight)
                  .arg(viewportWidth)
                  .arg(windowHeight)
                  .arg(windowWidth));
}
int32_t CLinedisplay1::DestroyWindow() {
  return Long("DestroyWindow", id::DestroyWindow, DISPATCH_METHOD, nullptr, 0, "DestroyWindow()");
}
int32_t CLinedisplay1::DisplayText(const QString& data, int32_t attribute) {
  VARIANT args[] = {Str(data), MakeVariantI4(attribute)};
  return Long("DisplayText", id::DisplayText, DISPATCH_METHOD, args, 2,
              QStringLiteral("DisplayText(%1, %2)").arg(Quoted(data)).arg(attribute));
}
// Row and column count from 0 and are not checked here; OnDisplayTextAt limits them first.
int32_t CLinedisplay1::DisplayTextAt(int32_t row, int32_t column, const QString& data, int32_t attribute) {
  VARIANT args[] = {MakeVariantI4(row), MakeVariantI4(column), Str(data), MakeVariantI4(attribute)};
  return Long("DisplayTextAt", id::DisplayTextAt, DISPATCH_METHOD, args, 4,
              QStringLiteral("DisplayTextAt(%1, %2, %3, %4)").arg(row).arg(column).arg(Quoted(data)).arg(attribute));
}
int32_t CLinedisplay1::DisplayBitmap(const QString& fileName, int32_t width, int32_t alignmentX,
                                     int32_t alignmentY) {
  VARIANT args[] = {Str(fileName), MakeVariantI4(width), MakeVariantI4(alignmentX), MakeVariantI4(alignmentY)};
  return Long("DisplayBitmap", id::DisplayBitmap, DISPATCH_METHOD, args, 4,
              QStringLiteral("DisplayBitmap(%1, %2, %3, %4)")
                  .arg(Quoted(fileName))
                  .arg(width)
                  .arg(alignmentX)
                  .arg(alignmentY));
}
void CLinedisplay1::SetBlinkRate(int32_t ms) {
  Put("BlinkRate", id::BlinkRate, MakeVariantI4(ms), QString::number(ms));
}
void CLinedisplay1::SetMapCharacterSet(bool map) {
  Put("MapCharacterSet", id::MapCharacterSet, MakeVariantBool(map), map ? "true" : "false");
}
int32_t CLinedisplay1::GetScreenMode() { return Long("ScreenMode", id::ScreenMode, DISPATCH_PROPERTYGET); }
// The dialog follows this by destroying windows 1 and 2 and creating them again from the row and
// column counts it then reads.
void CLinedisplay1::SetScreenMode(int32_t mode) {
  Put("ScreenMode", id::ScreenMode, MakeVariantI4(mode), QString::number(mode));
}
// Returns the control's list as one string; the dialog splits it into entries.
QString CLinedisplay1::GetScreenModeList() { return Text("ScreenModeList", id::ScreenModeList); }
