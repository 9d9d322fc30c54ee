// CLinedisplay1: the dialog's handle on the Line Display control object.
// Every member is one late-bound call on the control's IDispatch with the
// control's fixed dispatch id, so the dialog depends on the control's
// published interface only, never on how the control reaches the display.
// A call the control refuses (the dispatch call itself failing) throws
// DispatchError, which stops the action in progress.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "com/automation.h"

class DispatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CLinedisplay1 {
 public:
  // Holds a reference on control while alive.
  explicit CLinedisplay1(host::IDispatch* control);
  ~CLinedisplay1();
  CLinedisplay1(const CLinedisplay1&) = delete;
  CLinedisplay1& operator=(const CLinedisplay1&) = delete;

  // Called before every call with its readable form, e.g. "DisplayText("Hi", 0)",
  // "MarqueeType = 5" or "get DeviceColumns". Lets a technician trace a run
  // (--trace) and tests check the calls a button makes.
  void SetCallObserver(std::function<void(const QString&)> observer) { observer_ = std::move(observer); }
  // Makes each call through run (which must run it before it returns), e.g.
  // on the thread the control is called from; by default each is made here.
  using CallRunner = std::function<void(const std::function<void()>& call)>;
  void SetCallRunner(CallRunner run) { run_ = std::move(run); }

  int32_t GetCapPowerReporting();
  void SetDeviceEnabled(bool enabled);
  void SetPowerNotify(int32_t value);
  int32_t GetResultCode();
  int32_t GetResultCodeExtended();
  QString GetServiceObjectDescription();
  QString GetDeviceDescription();
  int32_t ClaimDevice(int32_t timeout);
  int32_t Close();
  int32_t Open(const QString& deviceName);
  void SetCharacterSet(int32_t codePage);
  QString GetCharacterSetList();
  int32_t GetCurrentWindow();
  void SetCurrentWindow(int32_t window);
  int32_t GetDeviceColumns();
  int32_t GetDeviceDescriptors();
  int32_t GetDeviceRows();
  void SetMarqueeRepeatWait(int32_t ms);
  int32_t GetMarqueeType();
  void SetMarqueeType(int32_t type);
  void SetMarqueeUnitWait(int32_t ms);
  int32_t ClearText();
  int32_t CreateWindow(int32_t viewportRow, int32_t viewportColumn, int32_t viewportHeight,
                       int32_t viewportWidth, int32_t windowHeight, int32_t windowWidth);
  int32_t DestroyWindow();
  int32_t DisplayText(const QString& data, int32_t attribute);
  int32_t DisplayTextAt(int32_t row, int32_t column, const QString& data, int32_t attribute);
  int32_t DisplayBitmap(const QString& fileName, int32_t width, int32_t alignmentX, int32_t alignmentY);
  void SetBlinkRate(int32_t ms);
  void SetMapCharacterSet(bool map);
  int32_t GetScreenMode();
  void SetScreenMode(int32_t mode);
  QString GetScreenModeList();

 private:
  // Arguments in call order; the result converted to kind (VT_EMPTY: none).
  host::VARIANT Invoke(const char* name, host::DISPID id, host::WORD flags, host::VARIANT* args,
                       unsigned count, host::VARTYPE kind, const QString& shown);
  int32_t Long(const char* name, host::DISPID id, host::WORD flags, host::VARIANT* args = nullptr,
               unsigned count = 0, const QString& shown = {});
  QString Text(const char* name, host::DISPID id);
  void Put(const char* name, host::DISPID id, host::VARIANT value, const QString& shown);

  host::IDispatch* control_;
  std::function<void(const QString&)> observer_;
  CallRunner run_;
};
