// UpdateFirmware: reads the image, checks it and the update key, keeps the
// status monitor and the animation away from the port, and runs the
// model's programming protocol on the service object's port. Progress goes
// to the debug output as it is acknowledged. CompareFirmwareVersion compares
// nothing.
#include <string>
#include <vector>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "firmware/isp.h"
#include "sys/debug.h"
#include "sys/file_read.h"
#include "sys/progress.h"
#include "sys/text.h"

using namespace host;
using namespace poledrv;

namespace {

constexpr char kProgressTask[] = "UpdateFirmware";
constexpr char kFileNotFoundText[] = "File Not Found";
constexpr char16_t kUpdateKeyValue[] = u"UpdateKey";

// The service object's port at the claimed port number.
class CommPortIsp final : public IspPort {
 public:
  CommPortIsp(CCommPort& port, int portNumber) : port_(port), portNumber_(portNumber) {}
  bool Open(int baudRate) override { return port_.Open(portNumber_, baudRate); }
  void Close() override { port_.Close(); }
  bool IsOpen() override { return port_.IsOpen(); }
  bool SetSpeed(int baudRate) override { return port_.SetSpeed(baudRate); }
  bool Write(const uint8_t* bytes, int count) override { return port_.Write(bytes, count) == count; }
  int Read(uint8_t* buffer, int limit) override { return port_.Read(buffer, limit); }

 private:
  CCommPort& port_;
  int portNumber_;
};

// Reports progress whenever the whole percentage changes, and at the end.
class ProgressLines {
 public:
  void operator()(int64_t done, int64_t total) {
    const int64_t percent = total > 0 ? done * 100 / total : 100;
    if (percent == lastPercent_ && done != total) return;
    lastPercent_ = percent;
    ReportProgress(kProgressTask, done, total);
  }

 private:
  int64_t lastPercent_ = -1;
};

}  // namespace

HRESULT CPOSLDisplay::UpdateFirmware(BSTR FirmwareFileName, int32_t* pRC) {
  const std::u16string_view name = BstrView(FirmwareFileName);
  // Every path ends with its own result, so that a caller never reads the
  // previous call's result as this one's.
  auto finish = [&](int32_t code, int32_t status) {
    ResultCode = code;
    if (pRC) *pRC = code;
    return static_cast<HRESULT>(status);
  };
  auto refuse = [&](std::string_view why) {
    OutputDebugString("UpdateFirmware: " + std::string(why) + "; nothing was sent");
    SetFailureReason(std::string(why) + "; nothing was sent");
    return finish(opos::OPOS_E_ILLEGAL, opos::OPOS_E_ILLEGAL);
  };

  const size_t imageBytes = commandFamily == 2 ? kPageImageBytes : commandFamily == 1 ? kStreamImageBytes : 1;
  std::vector<uint8_t> image;
  switch (ReadFilePrefix(name, imageBytes, &image)) {
    case FileReadStatus::Ok: break;
    case FileReadStatus::NotFound:
      MessageBox(kFileNotFoundText, kUpdateCaption);
      SetFailureReason("the firmware file " + Utf16ToUtf8(name) + " does not exist");
      return finish(opos::OPOS_E_NOEXIST, opos::OPOS_E_NOEXIST);
    case FileReadStatus::CannotRead: return refuse(Utf16ToUtf8(name) + " cannot be read");
  }
  if (commandFamily != 1 && commandFamily != 2) return refuse("this model has no update protocol");
  if (image.size() < imageBytes)
    return refuse("the image holds " + std::to_string(image.size()) + " bytes, the protocol sends from " +
                  std::to_string(imageBytes));

  // The key is a secret of the display maker's: it is never written out.
  UpdateKey key = kDefaultUpdateKey;
  const std::u16string keyText = registryReader.ReadDeviceValue(DeviceName, kUpdateKeyValue);
  if (!keyText.empty()) {
    const std::optional<UpdateKey> parsed = ParseUpdateKey(keyText);
    if (!parsed) return refuse("the device key's UpdateKey value is not ten bytes in hex");
    key = *parsed;
  }

  IspOutcome outcome;
  {
    // The monitor would reopen the port at the claimed rate in the middle
    // of the protocol, and an animation frame would land inside a page.
    // portReserved > portBusy: the lock table in core/poslDisplay.h.
    RankedGuard reserved(portReserved);
    RankedGuard busy(portBusy);
    CommPortIsp port(commPort, portNumber);
    ProgressLines progress;
    // A claimed display gets its port back at the claimed rate; a port the
    // update opened itself (no claim, or the display was away) is closed
    // again, so that nothing holds the display after the update.
    const LineBefore before{commPort.IsOpen(), baudRate};
    outcome = RunUpdate(port, commandFamily, image, key, std::ref(progress), before);
  }
  if (outcome.message) MessageBox(outcome.message, kUpdateCaption);
  if (outcome.extended) {
    ResultCodeExtended = *outcome.extended;
    SetDefaultFailureReason(*outcome.extended);
  }
  return finish(outcome.result, outcome.status);
}

// Compares nothing: opens no file and leaves its result argument unwritten.
HRESULT CPOSLDisplay::CompareFirmwareVersion(BSTR /*FirmwareFileName*/, int32_t* /*pResult*/) {
  ResultCode = opos::OPOS_SUCCESS;
  return S_OK;
}
