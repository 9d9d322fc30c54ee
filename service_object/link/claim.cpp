// ClaimDevice and ReleaseDevice: taking the display over and giving it back.
// A claim goes in steps, each a function: the port, the identification
// (firmware version), the code pages, the character set in force, the
// screen modes; then window 0 over the whole device and the status monitor.
// A step that fails returns the extended code the claim fails with.
#include <algorithm>
#include <string_view>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "link/codePageTables.h"
#include "link/displayExchange.h"
#include "link/portChoice.h"
#include "serial/port_status.h"
#include "sys/debug.h"
#include "sys/text.h"
#include "sys/time.h"

using namespace host;
using namespace poledrv;
using opos::OPOS_E_FAILURE;
using opos::OPOS_SUCCESS;

namespace {

// The identification lasts at least this long, whatever arrives.
constexpr int64_t kIdentificationMs = 280;
// Below this the display is taken to have answered the identification, so
// its code-page list is asked for; from here on it is probed.
constexpr int64_t kQuickAnswerMs = 300;
// The probe is waited for this long unless a flood of bytes answers it.
constexpr int64_t kProbeMs = 3000;
constexpr int kProbeFlood = 127;
// A claim slower than this does not rebuild the code-page list text and
// does not ask the display which table is in force.
constexpr int64_t kSlowClaimMs = 1000;
constexpr int kProbePolls = 100;
// A port that another program holds is tried again this often until the
// claim's timeout ends.
constexpr int64_t kInUseRetryMs = 100;
// The timeout OPOS_FOREVER waits for a port in use: the other program
// gives it back within this, or a person should hear who holds it.
constexpr int64_t kForeverMs = 10 * 60 * 1000;
// A network port is given at least this long to connect and negotiate,
// however short the timeout (0 included, which waits for no holder): no
// server does it in no time, and one on the shop's network does it in this.
constexpr int64_t kLeastNetworkOpenMs = 500;

// Waits at least kIdentificationMs for the identification answer to arrive
// and settle; returns the settled count (0: no answer) and the last count
// taken in *last. The wait is measured by the sleeps it asks for, not by the
// clock: *nominal is the time it takes on an unloaded machine, so that the
// same display takes the same path however busy the machine is.
int AwaitIdentification(CCommPort& port, int64_t* nominal, int* last) {
  int s = 1;
  int settled = 0;
  int b = 0;
  int64_t waited = 0;
  // Real time keeps to the nominal window: no sleep's oversleep adds up.
  SleepSchedule schedule;
  while (waited < kIdentificationMs) {
    const int a = port.BytesWaiting();
    schedule.Sleep(static_cast<uint32_t>(s));
    waited += s;
    b = port.BytesWaiting();
    if (b != 0 && b == a) {
      settled = b;
    } else {
      ++s;
      schedule.Sleep(static_cast<uint32_t>(s));
      waited += s;
    }
  }
  *last = b;
  *nominal = waited;
  return settled;
}

// Sends the probe and waits for its answer: until a flood of bytes has
// settled or kProbeMs have passed since `since`. Returns the first byte
// (0xFF when none) and the time passed in *elapsed; false when the display
// did not take the probe.
bool Probe(CCommPort& port, int64_t since, int64_t* elapsed, uint8_t* first) {
  if (!Send(port, command::kProbe)) return false;
  SleepSchedule schedule;
  schedule.Sleep(2);
  uint8_t answer = 0xFF;
  int s = 1;
  int settled = 0;
  while (settled < kProbeFlood && Clock() - since < kProbeMs) {
    const int a = port.BytesWaiting();
    schedule.Sleep(static_cast<uint32_t>(s));
    const int c = port.BytesWaiting();
    if (a != 0 && a == c) {
      settled = c;
    } else {
      ++s;
      schedule.Sleep(static_cast<uint32_t>(s));
    }
  }
  *elapsed = Clock() - since;
  port.Read(&answer, 1);
  *first = answer;
  return true;
}

// The extended code of a port that did not open: a network port tells why.
int32_t PortOpenFailure(host::LONG rc) {
  switch (rc) {
    case host::ERROR_BAD_NET_NAME:
    case host::ERROR_CONNECTION_REFUSED:
    case host::ERROR_HOST_UNREACHABLE:
      return opos::EXT_NET_UNREACHABLE;
    case host::ERROR_SEM_TIMEOUT:
      return opos::EXT_NET_NOT_NEGOTIATED;
    case host::ERROR_BAD_NET_RESP:
      return opos::EXT_NET_PROTOCOL;
    case host::ERROR_NETNAME_DELETED:
      return opos::EXT_NET_CLOSED;
    default:
      return opos::EXT_PORT_OPEN_FAILED;
  }
}

}  // namespace

// What the steps of a claim pass on: when it started, when the
// identification was sent, and W, the time the display took, which decides
// what follows. A display that gave its version counts as quick (W = 0);
// otherwise W is the identification's nominal window (see
// AwaitIdentification), never the clock, so machine load cannot turn a quiet
// display into a probed one.
struct CPOSLDisplay::ClaimTiming {
  int64_t start = 0;
  // The application's timeout: how long a port in use is waited for and
  // how long opening a network port may take; below 0, OPOS_FOREVER.
  int32_t timeout = 0;
  int64_t identifiedAt = 0;
  bool identified = false;
  int64_t w = 0;
};

HRESULT CPOSLDisplay::ClaimDevice(int32_t Timeout, int32_t* pRC) {
  ClaimTiming timing;
  timing.start = Clock();
  timing.timeout = Timeout;
  if (Claimed) return Finish(OPOS_SUCCESS, pRC);

  int32_t failed = OpenClaimPort(timing);
  if (failed == 0) failed = IdentifyDisplay(timing);
  if (failed == 0) failed = LoadCodePages(timing);
  if (failed == 0) failed = ReadCharacterSetInForce(timing);
  if (failed == 0) failed = ReadScreenModes();
  if (failed != 0) return FailClaim(failed, pRC);

  FitWindowZero(Rows, Columns);
  if (!Send(commPort, command::kReset)) return FailClaim(opos::EXT_CLAIM_NOT_TAKEN, pRC);
  displayBlinking = false;  // the reset ends the display's blink
  portBusy.Release();
  Claimed = true;
  const HRESULT status = Finish(OPOS_SUCCESS, pRC);
  // Started last: its status events may reach a handler that uses the object
  // from the monitor's thread, which must find the claim complete.
  StartStatusMonitor();
  return status;
}

HRESULT CPOSLDisplay::FailClaim(int32_t extended, int32_t* pRC) {
  ResultCodeExtended = extended;
  Claimed = false;
  SetDefaultFailureReason(extended);
  // The one failure that the frame reports with S_OK.
  if (extended == opos::EXT_PROBE_UNANSWERED) return Finish(OPOS_E_FAILURE, pRC);
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

int32_t CPOSLDisplay::OpenClaimPort(const ClaimTiming& timing) {
  replyText.clear();
  portName.clear();
  PortChoice choice = ChoosePort(registryReader, DeviceName, DeviceModel, discoveryMode,
                                 {portName, portNumber, baudRate, vidPid});
  portName = choice.portName;
  portNumber = choice.portNumber;
  baudRate = choice.baudRate;
  vidPid = choice.vidPid;
  const std::string device = "\"" + Utf16ToUtf8(DeviceName) + "\"";
  if (choice.missing == MissingValue::Port) {
    SetFailureReason("the device entry " + device + " has no Port value: write it with `polecfg setup --name " +
                     Utf16ToUtf8(DeviceName) + " --model MODEL --port COMn`");
    return opos::EXT_NO_PORT_VALUE;
  }
  if (choice.missing == MissingValue::BaudRate) {
    SetFailureReason("the device entry " + device + " has no BaudRate value: write it with `polecfg setup --name " +
                     Utf16ToUtf8(DeviceName) + " --model MODEL --port " + Utf16ToUtf8(portName) + " --baud 9600`");
    return opos::EXT_NO_BAUD_RATE_VALUE;
  }
  if (discoveryMode == 1 && portNumber == 0) {
    // The USB search found no display of the model plugged in.
    SetFailureReason("no " + Utf16ToUtf8(DeviceModel) + " display (USB id " + Utf16ToUtf8(UsbIdsOf(DeviceModel)) +
                     ") is plugged in: plug it in; if it is, " + host::UnseenPortHint());
    return opos::EXT_PORT_OPEN_FAILED;
  }
  if (!OpenPortWithin(timing)) return PortOpenFailure(commPort.OpenError());

  ClearCodePageTable(codePageTable);
  if (!DrainInput(commPort)) return opos::EXT_DRAIN_ENDLESS;
  Sleep(20);
  firmwareVersion = 0;
  return 0;
}

// Opens the port within the application's timeout: a port that another
// program holds is tried again until the timeout ends, and opening a
// network port (connecting, negotiating) never outlasts it.
bool CPOSLDisplay::OpenPortWithin(const ClaimTiming& timing) {
  const bool forever = timing.timeout < 0;
  const int64_t deadline = timing.start + (forever ? kForeverMs : timing.timeout);
  for (;;) {
    std::string whyNot;
    const int64_t left = std::max<int64_t>(deadline - Clock(), 0);
    if (commPort.Open(portNumber, baudRate, &whyNot, forever ? -1 : std::max(left, kLeastNetworkOpenMs))) return true;
    const int64_t now = Clock();
    if (commPort.OpenError() != host::ERROR_SHARING_VIOLATION || now >= deadline) {
      if (commPort.OpenError() == host::ERROR_SHARING_VIOLATION && timing.timeout != 0) {
        whyNot += " (still in use when the claim's timeout of " +
                  std::to_string(forever ? kForeverMs : timing.timeout) + " ms ended)";
      }
      SetFailureReason(std::move(whyNot));
      return false;
    }
    Sleep(static_cast<uint32_t>(std::min(kInUseRetryMs, deadline - now)));
  }
}

// Sends the identification of the display's command family and collects
// the answer: false when the display did not take the command. *sentAt is
// when it went out, *nominal the wait's nominal length (AwaitIdentification);
// *answer holds the bytes the version is read from (only the settled ones
// where the profile says so), *received every byte that was read.
bool CPOSLDisplay::AskIdentification(int64_t* sentAt, int64_t* nominal, std::string* answer, std::string* received) {
  answer->clear();
  received->clear();
  if (commandFamily == 0 || commandFamily == 1) {
    if (!Send(commPort, command::kIdentifyShort)) return false;
  } else if (commandFamily == 2 || commandFamily == 3) {
    if (!Send(commPort, command::kIdentifyLong)) return false;
  }
  *sentAt = Clock();
  int last = 0;
  const int length = AwaitIdentification(commPort, nominal, &last);
  if (length == 0) return true;
  std::string bytes(static_cast<size_t>(last), '\0');
  const int got = commPort.Read(reinterpret_cast<uint8_t*>(bytes.data()), last);
  bytes.resize(static_cast<size_t>(got > 0 ? got : 0));
  *received = bytes;
  if (Profile().versionFromSettledBytes && bytes.size() > static_cast<size_t>(length)) {
    bytes.resize(static_cast<size_t>(length));
  }
  *answer = std::move(bytes);
  return true;
}

int32_t CPOSLDisplay::IdentifyDisplay(ClaimTiming& timing) {
  timing.identified = NameRow().identifies;
  timing.identifiedAt = timing.start;
  timing.w = 0;
  if (!timing.identified) return 0;
  std::string answer, received;
  if (!AskIdentification(&timing.identifiedAt, &timing.w, &answer, &received)) return opos::EXT_CLAIM_NOT_TAKEN;
  if (!received.empty()) {
    replyText = received;
    firmwareVersion = FirmwareVersionFromReply(DeviceModel, answer);
  }
  if (firmwareVersion != 0) timing.w = 0;
  return 0;
}

namespace {

// Bytes as text: printable ASCII as it is, every other byte as \xHH.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += {'\\', 'x', kHex[b >> 4], kHex[b & 0x0F]};
    }
  }
  return text;
}

}  // namespace

HRESULT CPOSLDisplay::IdentifyAtSpeed(int32_t* pData, BSTR* pString, int32_t* pRC) {
  const int32_t speed = pData ? *pData : 0;
  if (pData) *pData = 0;
  if (!commPort.IsOpen()) {
    SetFailureReason("the port is not open: claim the device first");
    return Finish(opos::OPOS_E_NOTCLAIMED, pRC);
  }
  int32_t version = 0;
  std::string received;
  int32_t result = opos::OPOS_E_TIMEOUT;
  {
    // The exchange is one sequence on the line: no frame of a window's
    // timer goes out at the other speed.
    RankedGuard busy(portBusy);
    const int before = commPort.Speed();
    const bool change = speed > 0 && speed != before;
    if (change && !commPort.SetSpeed(speed)) {
      result = opos::OPOS_E_ILLEGAL;
    } else {
      DrainInput(commPort);
      if (NameRow().identifies) {
        int64_t sentAt = 0, nominal = 0;
        std::string answer;
        if (AskIdentification(&sentAt, &nominal, &answer, &received) && ReadsAsIdentification(DeviceModel, answer)) {
          version = FirmwareVersionFromReply(DeviceModel, answer);
          result = OPOS_SUCCESS;
        }
      } else if (Send(commPort, command::kProbe)) {
        // A device without the identification answers the probe.
        if (commPort.WaitForBytes(kProbePolls) > 0) {
          uint8_t first = 0;
          if (commPort.Read(&first, 1) == 1) received.assign(1, static_cast<char>(first));
          if (first == command::kAcknowledge) {
            version = 1;
            result = OPOS_SUCCESS;
          }
        }
      }
      // What comes after the answer at a wrong speed is noise.
      DrainInput(commPort);
      if (change) commPort.SetSpeed(before);
    }
  }
  if (pData) *pData = version;
  if (pString) {
    SysFreeString(*pString);
    *pString = SysAllocString(Utf8ToUtf16(Printable(received)));
  }
  if (result == opos::OPOS_E_ILLEGAL) {
    SetFailureReason("the port cannot run at " + std::to_string(speed) + " baud");
    return Finish(result, pRC);
  }
  // No answer is what the query found out, not a fault to be told of: a
  // search for the right speed meets it at every wrong one.
  return Finish(result, pRC);
}

int32_t CPOSLDisplay::LoadCodePages(ClaimTiming& timing) {
  CodePageTable& table = codePageTable;
  int64_t& w = timing.w;
  if (discoveryMode == 1) {
    if (Profile().probeBeforeBuiltInTables.Contains(firmwareVersion)) {
      if (!Send(commPort, command::kProbe)) return opos::EXT_CLAIM_NOT_TAKEN;
      const int waiting = commPort.WaitForBytes(kProbePolls);
      if (!DrainInput(commPort)) return opos::EXT_DRAIN_ENDLESS;
      if (waiting == 0) return opos::EXT_PROBE_UNANSWERED;
      FillBuiltInCodePages(table, DeviceModel, firmwareVersion);
      w = 1;
    } else {
      FillBuiltInCodePages(table, DeviceModel, firmwareVersion);
    }
  } else if (discoveryMode == 0) {
    const DeviceNameRow& name = NameRow();
    if (name.asksCodePageList && w < kQuickAnswerMs) {
      const int listed = QueryCodePageList(commPort, table, !Profile().listsCodePagesAtOnce);
      if (listed == kCodePageListNotTaken) return opos::EXT_CLAIM_NOT_TAKEN;
      if (listed < 0) return opos::EXT_CODE_PAGE_LIST_ENDLESS;
    } else {
      uint8_t answer = 0xFF;
      if (!name.probesForDeviceKeyLists) {
        w = 0;
      } else {
        if (!Probe(commPort, timing.identified ? timing.identifiedAt : timing.start, &w, &answer))
          return opos::EXT_CLAIM_NOT_TAKEN;
      }
      if (!Send(commPort, command::kReset)) return opos::EXT_CLAIM_NOT_TAKEN;
      if (w >= kProbeMs && answer != command::kAcknowledge) return opos::EXT_PROBE_NOT_ACKNOWLEDGED;
      codePageListText = registryReader.ReadDeviceValue(DeviceName, u"CodepageList");
      codePageCommandIndexText = registryReader.ReadDeviceValue(DeviceName, u"CodepageCmdIndex");
      FillFromDeviceKeyLists(table, codePageListText, codePageCommandIndexText);
    }
  }

  if (discoveryMode != 0 && discoveryMode != 1) {
    // Only a service whose OpenService refused its ProgID gets here.
    MessageBox(u"GetCodepageList=0", u"SO:Claim");
    return opos::EXT_DISCOVERY_MODE_UNSETTLED;
  }
  if (w < kSlowClaimMs) {
    codePageListText = CharacterSetListText(table);
    if (!Send(commPort, command::kReset)) return opos::EXT_CLAIM_NOT_TAKEN;
    Sleep(5);
    if (!Send(commPort, command::kReset)) return opos::EXT_CLAIM_NOT_TAKEN;
  }
  return 0;
}

// An answer that never ends fails the claim; one that never comes is
// skipped.
int32_t CPOSLDisplay::ReadCharacterSetInForce(const ClaimTiming& timing) {
  const CodePageTable& table = codePageTable;
  if (table[0].codePage > 0) {
    CharacterSet = table[0].codePage;
    conversionCodePage = table[0].codePage;
  }
  if (Profile().reportsTableInForce && discoveryMode == 0 && timing.w < kSlowClaimMs) {
    if (!Send(commPort, command::kTableStatusQuery)) return opos::EXT_CLAIM_NOT_TAKEN;
    const Reply reply = poledrv::CollectReply(commPort, replyText);
    if (reply == Reply::Endless) return opos::EXT_REPLY_ENDLESS;
    if (reply == Reply::Got) conversionCodePage = CodePageFromTableStatus(table, replyText, conversionCodePage);
  }
  if (UsesUnicodeFrames(DeviceModel, firmwareVersion)) {
    if (IsRightToLeftTable(CharacterSet)) {
      unicodeMode = false;
    } else {
      conversionCodePage = kUnicodeCodePage;
      unicodeMode = true;
    }
  }
  return 0;
}

int32_t CPOSLDisplay::ReadScreenModes() {
  const ModelProfile& profile = Profile();
  if (profile.listsScreenModes) {
    if (!Send(commPort, command::kScreenModeListQuery)) return opos::EXT_CLAIM_NOT_TAKEN;
    const Reply reply = poledrv::CollectReply(commPort, replyText);
    if (reply == Reply::Endless) return opos::EXT_REPLY_ENDLESS;
    if (reply == Reply::Got) screenModeCount = ParseScreenModeList(replyText, screenModeTable, &ScreenModeList);
  }
  if (!profile.reportsModeStatus) return 0;
  if (!Send(commPort, command::kModeReportArmFirst)) return opos::EXT_CLAIM_NOT_TAKEN;
  Sleep(5);
  if (!Send(commPort, command::kModeReportArmSecond)) return opos::EXT_CLAIM_NOT_TAKEN;
  Sleep(5);
  if (!Send(commPort, command::kModeReportQuery)) return opos::EXT_CLAIM_NOT_TAKEN;
  const Reply reply = poledrv::CollectReply(commPort, replyText);
  if (reply == Reply::Endless) return opos::EXT_REPLY_ENDLESS;
  if (reply != Reply::Got) return 0;
  const ModeStatus status = ModeStatusFromReply(codePageTable, replyText);
  if (status.screenMode) {
    ScreenMode = *status.screenMode;
    // Only the records the display listed; the others hold no mode.
    for (int i = 0; i < screenModeCount; ++i) {
      const ScreenModeEntry& mode = screenModeTable[static_cast<size_t>(i)];
      if (mode.mode != ScreenMode) continue;
      DeviceRows = Rows = mode.rows;
      DeviceColumns = Columns = mode.columns;
      break;
    }
  }
  defaultCodePage = codePageTable[0].codePage;
  if (status.codePage) {
    conversionCodePage = *status.codePage;
    defaultCodePage = *status.codePage;
  }
  return 0;
}

HRESULT CPOSLDisplay::ReleaseDevice(int32_t* pRC) {
  StopWindowTimers();
  ForgetMarquees();
  EndStatusMonitor();
  commPort.Close();
  DeviceEnabled = false;
  Claimed = false;
  ResultCodeExtended = 0;
  return Finish(OPOS_SUCCESS, pRC);
}
