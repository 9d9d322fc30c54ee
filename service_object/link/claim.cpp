// ClaimDevice and ReleaseDevice: taking the display over and giving it back.
// A claim goes in steps, each a function: the port, the identification
// (firmware version), the code pages, the character set in force, the
// screen modes; then window 0 over the whole device and the status monitor.
// A step that fails returns the extended code the claim fails with.
#include <string_view>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "device/commandSet.h"
#include "link/codePageTables.h"
#include "link/displayExchange.h"
#include "link/portChoice.h"
#include "sys/debug.h"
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
  while (waited < kIdentificationMs) {
    const int a = port.BytesWaiting();
    Sleep(static_cast<uint32_t>(s));
    waited += s;
    b = port.BytesWaiting();
    if (b != 0 && b == a) {
      settled = b;
    } else {
      ++s;
      Sleep(static_cast<uint32_t>(s));
      waited += s;
    }
  }
  *last = b;
  *nominal = waited;
  return settled;
}

// Sends the probe and waits for its answer: until a flood of bytes has
// settled or kProbeMs have passed since `since`. Returns the first byte
// (0xFF when none) and the time passed in *elapsed.
uint8_t Probe(CCommPort& port, int64_t since, int64_t* elapsed) {
  Send(port, command::kProbe);
  Sleep(2);
  uint8_t answer = 0xFF;
  int s = 1;
  int settled = 0;
  while (settled < kProbeFlood && Clock() - since < kProbeMs) {
    const int a = port.BytesWaiting();
    Sleep(static_cast<uint32_t>(s));
    const int c = port.BytesWaiting();
    if (a != 0 && a == c) {
      settled = c;
    } else {
      ++s;
      Sleep(static_cast<uint32_t>(s));
    }
  }
  *elapsed = Clock() - since;
  port.Read(&answer, 1);
  return answer;
}

}  // namespace

bool CPOSLDisplay::CollectReply() { return poledrv::CollectReply(commPort, replyText) == Reply::Got; }

// What the steps of a claim pass on: when it started, when the
// identification was sent, and W, the time the display took, which decides
// what follows. A display that gave its version counts as quick (W = 0);
// otherwise W is the identification's nominal window (see
// AwaitIdentification), never the clock, so machine load cannot turn a quiet
// display into a probed one.
struct CPOSLDisplay::ClaimTiming {
  int64_t start = 0;
  int64_t identifiedAt = 0;
  bool identified = false;
  int64_t w = 0;
};

HRESULT CPOSLDisplay::ClaimDevice(int32_t /*Timeout*/, int32_t* pRC) {
  ClaimTiming timing;
  timing.start = Clock();
  if (Claimed) return Finish(OPOS_SUCCESS, pRC);

  int32_t failed = OpenClaimPort();
  if (failed == 0) failed = IdentifyDisplay(timing);
  if (failed == 0) failed = LoadCodePages(timing);
  if (failed == 0) failed = ReadCharacterSetInForce(timing);
  if (failed == 0) failed = ReadScreenModes();
  if (failed != 0) return FailClaim(failed, pRC);

  FitWindowZero(Rows, Columns);
  Send(commPort, command::kReset);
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
  // The one failure that the frame reports with S_OK.
  if (extended == opos::EXT_PROBE_UNANSWERED) return Finish(OPOS_E_FAILURE, pRC);
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

int32_t CPOSLDisplay::OpenClaimPort() {
  replyText.clear();
  portName.clear();
  PortChoice choice = ChoosePort(registryReader, DeviceName, DeviceModel, discoveryMode,
                                 {portName, portNumber, baudRate, vidPid, 0});
  portName = choice.portName;
  portNumber = choice.portNumber;
  baudRate = choice.baudRate;
  vidPid = choice.vidPid;
  if (choice.extendedCode != 0) return choice.extendedCode;
  if (!commPort.Open(portNumber, baudRate)) return opos::EXT_PORT_OPEN_FAILED;

  ClearCodePageTable(codePageTable);
  if (!DrainInput(commPort)) return opos::EXT_DRAIN_ENDLESS;
  Sleep(20);
  firmwareVersion = 0;
  return 0;
}

int32_t CPOSLDisplay::IdentifyDisplay(ClaimTiming& timing) {
  timing.identified = NameRow().identifies;
  timing.identifiedAt = timing.start;
  timing.w = 0;
  if (!timing.identified) return 0;
  if (commandFamily == 0 || commandFamily == 1) {
    Send(commPort, command::kIdentifyShort);
  } else if (commandFamily == 2 || commandFamily == 3) {
    Send(commPort, command::kIdentifyLong);
  }
  timing.identifiedAt = Clock();
  int last = 0;
  const int length = AwaitIdentification(commPort, &timing.w, &last);
  if (length != 0) {
    std::string answer(static_cast<size_t>(last), '\0');
    const int got = commPort.Read(reinterpret_cast<uint8_t*>(answer.data()), last);
    answer.resize(static_cast<size_t>(got > 0 ? got : 0));
    replyText = answer;
    if (Profile().versionFromSettledBytes && answer.size() > static_cast<size_t>(length)) {
      answer.resize(static_cast<size_t>(length));
    }
    firmwareVersion = FirmwareVersionFromReply(DeviceModel, answer);
  }
  if (firmwareVersion != 0) timing.w = 0;
  return 0;
}

int32_t CPOSLDisplay::LoadCodePages(ClaimTiming& timing) {
  CodePageTable& table = codePageTable;
  int64_t& w = timing.w;
  if (discoveryMode == 1) {
    if (Profile().probeBeforeBuiltInTables.Contains(firmwareVersion)) {
      Send(commPort, command::kProbe);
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
      if (QueryCodePageList(commPort, table, !Profile().listsCodePagesAtOnce) < 0) {
        return opos::EXT_CODE_PAGE_LIST_ENDLESS;
      }
    } else {
      uint8_t answer = 0xFF;
      if (!name.probesForDeviceKeyLists) {
        w = 0;
      } else {
        answer = Probe(commPort, timing.identified ? timing.identifiedAt : timing.start, &w);
      }
      Send(commPort, command::kReset);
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
    Send(commPort, command::kReset);
    Sleep(5);
    Send(commPort, command::kReset);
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
    Send(commPort, command::kTableStatusQuery);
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
    Send(commPort, command::kScreenModeListQuery);
    const Reply reply = poledrv::CollectReply(commPort, replyText);
    if (reply == Reply::Endless) return opos::EXT_REPLY_ENDLESS;
    if (reply == Reply::Got) screenModeCount = ParseScreenModeList(replyText, screenModeTable, &ScreenModeList);
  }
  if (!profile.reportsModeStatus) return 0;
  Send(commPort, command::kModeReportArmFirst);
  Sleep(5);
  Send(commPort, command::kModeReportArmSecond);
  Sleep(5);
  Send(commPort, command::kModeReportQuery);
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
  EndStatusMonitor();
  commPort.Close();
  DeviceEnabled = false;
  Claimed = false;
  ResultCodeExtended = 0;
  return Finish(OPOS_SUCCESS, pRC);
}
