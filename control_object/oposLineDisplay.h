// COPOSLineDisplay: the control object behind ILineDisplayControl. It reaches
// the service object only through the service object's IDispatch, by member
// name, as a control that knows nothing of the service object's build would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lineDisplayControl.h"

namespace linedisplay {

// IUnknown answers IDispatch and ILineDisplayControl.
class COPOSLineDisplay final : public host::ComObject<COPOSLineDisplay, ILineDisplayControl, host::ComLifetime::Heap,
                                                      host::IID_IDispatch, IID_ILineDisplayControl> {
 public:
  COPOSLineDisplay() = default;
  COPOSLineDisplay(const COPOSLineDisplay&) = delete;
  COPOSLineDisplay& operator=(const COPOSLineDisplay&) = delete;

  // IDispatch
  host::HRESULT HOST_COMCALL GetTypeInfoCount(host::UINT* count) override;
  host::HRESULT HOST_COMCALL GetTypeInfo(host::UINT index, host::LCID lcid, host::ITypeInfo** info) override;
  host::HRESULT HOST_COMCALL GetIDsOfNames(host::REFIID iid, const host::OLECHAR* const* names,
                                           host::UINT count, host::LCID lcid, host::DISPID* dispids) override;
  host::HRESULT HOST_COMCALL Invoke(host::DISPID member, host::REFIID iid, host::LCID lcid, host::WORD flags,
                                    host::DISPPARAMS* params, host::VARIANT* result,
                                    host::EXCEPINFO* excepInfo, host::UINT* argErr) override;

  // ILineDisplayControl
  int32_t Open(std::u16string_view deviceName) override;
  int32_t Close() override;
  int32_t ClaimDevice(int32_t timeout) override;
  int32_t ReleaseDevice() override;
  int32_t CheckHealth(int32_t level) override;
  int32_t DirectIO(int32_t command, int32_t* data, std::u16string* string) override;
  int32_t DisplayText(std::u16string_view data, int32_t attribute) override;
  int32_t DisplayTextAt(int32_t row, int32_t column, std::u16string_view data,
                        int32_t attribute) override;
  int32_t ClearText() override;
  int32_t ScrollText(int32_t direction, int32_t units) override;
  int32_t SetDescriptor(int32_t descriptor, int32_t attribute) override;
  int32_t ClearDescriptors() override;
  int32_t RefreshWindow(int32_t window) override;
  int32_t ReadCharacterAtCursor(int32_t* character) override;
  int32_t DefineGlyph(int32_t glyphCode, std::u16string_view glyph) override;
  int32_t CreateWindow(int32_t viewportRow, int32_t viewportColumn, int32_t viewportHeight,
                       int32_t viewportWidth, int32_t windowHeight, int32_t windowWidth) override;
  int32_t DestroyWindow() override;
  int32_t CompareFirmwareVersion(std::u16string_view firmwareFileName, int32_t* result) override;
  int32_t ResetStatistics(std::u16string_view statisticsBuffer) override;
  int32_t RetrieveStatistics(std::u16string* statisticsBuffer) override;
  int32_t UpdateFirmware(std::u16string_view firmwareFileName) override;
  int32_t UpdateStatistics(std::u16string_view statisticsBuffer) override;
  int32_t DisplayBitmap(std::u16string_view fileName, int32_t width, int32_t alignmentX,
                        int32_t alignmentY) override;
  int32_t SetBitmap(int32_t bitmapNumber, std::u16string_view fileName, int32_t width,
                    int32_t alignmentX, int32_t alignmentY) override;
  int32_t GetNumber(NumberProperty property) override;
  void SetNumber(NumberProperty property, int32_t value) override;
  std::u16string GetString(StringProperty property) override;
  std::u16string LastFailureReason() override;
  void SetStatusUpdateHandler(std::function<void(int32_t status)> handler) override;
  void SetEventSink(host::IDispatch* sink) override;

  // "SOStatusUpdate" from the service object, on any thread.
  void RaiseStatusUpdate(int32_t status);

 private:
  friend ComObject;
  class Args;
  struct Service;
  class Use;
  ~COPOSLineDisplay();

  // One late-bound call on the service object; false when the service
  // object does not answer it (unknown member, failed call).
  bool CallService(Service& service, const char16_t* name, Args& args, host::VARIANT* result);
  // A method whose long retval is its result code, or (retvalIsCode false)
  // one whose result code is read from the service object's ResultCode.
  int32_t Forward(const char16_t* name, Args& args, host::VARIANT* retval = nullptr,
                  bool retvalIsCode = true);
  int32_t ServiceNumber(Service& service, int32_t index);
  // Keeps the result codes of a call.
  int32_t Finish(int32_t code, int32_t extended);
  // A failure the control answers itself: ResultCodeExtended 0, the reason
  // in words kept and written to the debug output.
  int32_t Fail(int32_t code, std::string_view call, std::string reason);
  // The service object's result; when it failed, with its reason.
  int32_t FinishFromService(Service& service, int32_t code, int32_t extended);
  // The service object's reason for its last failure; empty when it gives none.
  std::u16string ServiceFailureReason(Service& service);
  void KeepReason(std::u16string reason);
  // The end of a call on `service`; the last call of a service whose close
  // was asked for meanwhile closes it.
  void EndUse(const std::shared_ptr<Service>& service);
  // CloseService on a service no call uses any more, then its release;
  // *extended is its ResultCodeExtended, read before the release (0 when
  // the call did not go through).
  int32_t CloseService(Service& service, int32_t* extended = nullptr);
  void ReleaseService(Service& service);

  // serviceMutex_ guards the open service object, the calls under way on
  // it and the result codes: the application's threads and event handlers
  // (on the service object's monitor thread) may call at the same time.
  // It is never held during a call into the service object.
  std::mutex serviceMutex_;
  std::condition_variable callsEnded_;
  std::shared_ptr<Service> service_;
  int32_t resultCode_ = OPOS_E_CLOSED;
  int32_t resultCodeExtended_ = 0;
  // The device name Open was given, for the reasons it gives.
  std::u16string deviceName_;

  // Why the last failing call failed. Its own lock: an event handler on
  // another thread may ask while the host's thread calls.
  std::mutex reasonMutex_;
  std::u16string lastFailureReason_;

  // Event delivery: handlerMutex_ guards the handler, the sink and the
  // events waiting while another thread delivers (never held while a
  // handler runs).
  std::mutex handlerMutex_;
  std::function<void(int32_t)> handler_;
  host::IDispatch* sink_ = nullptr;
  std::deque<int32_t> queued_;
  bool delivering_ = false;
};

}  // namespace linedisplay
