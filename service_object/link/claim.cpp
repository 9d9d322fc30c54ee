// ClaimDevice and ReleaseDevice: taking the display over (port, firmware
// version, code pages, screen modes, window 0, the status monitor) and
// giving it back.
#include <string_view>

#include "core/opos.h"
#include "core/poslDisplay.h"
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
// does not ask a KR517 which table is in force.
constexpr int64_t kSlowClaimMs = 1000;
constexpr int kProbePolls = 100;
constexpr uint8_t kAck = 0xAA;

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
  Send(port, {0x1B, 0xEE});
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

bool CPOSLDisplay::CollectReply() { return poledrv::CollectReply(commPort, replyText) == Reply::Got; }

HRESULT CPOSLDisplay::ClaimDevice(int32_t /*Timeout*/, int32_t* pRC) {
  const int64_t t0 = Clock();
  if (Claimed) return Finish(OPOS_SUCCESS, pRC);

  auto fail = [&](int32_t extended) {
    ResultCodeExtended = extended;
    Claimed = false;
    // The one failure that the frame reports with S_OK.
    if (extended == opos::EXT_PROBE_UNANSWERED) return Finish(OPOS_E_FAILURE, pRC);
    return FinishWithCode(OPOS_E_FAILURE, pRC);
  };

  // The port.
  replyText.clear();
  portName.clear();
  PortChoice choice = ChoosePort(registryReader, DeviceName, DeviceModel, discoveryMode,
                                 {portName, portNumber, baudRate, vidPid, 0});
  portName = choice.portName;
  portNumber = choice.portNumber;
  baudRate = choice.baudRate;
  vidPid = choice.vidPid;
  if (choice.extendedCode != 0) return fail(choice.extendedCode);
  if (!commPort.Open(portNumber, baudRate)) return fail(PortOpenFailure(commPort.OpenError()));

  CodePageTable& table = codePageTable;
  ClearCodePageTable(table);
  if (!DrainInput(commPort)) return fail(opos::EXT_DRAIN_ENDLESS);
  Sleep(20);
  firmwareVersion = 0;

  // Identification. W, the time the display took, decides what follows:
  // a display that gave its version counts as quick (W = 0); otherwise W is
  // the identification's nominal window (see AwaitIdentification), never
  // the clock, so machine load cannot turn a quiet display into a probed one.
  const bool identify = DeviceName != u"KR472";
  int64_t t1 = t0;
  int64_t w = 0;
  if (identify) {
    if (commandFamily == 0 || commandFamily == 1) {
      Send(commPort, {0x1D, 0x49, 0x04});
    } else if (commandFamily == 2 || commandFamily == 3) {
      Send(commPort, {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41});
    }
    t1 = Clock();
    int last = 0;
    const int length = AwaitIdentification(commPort, &w, &last);
    if (length != 0) {
      std::string answer(static_cast<size_t>(last), '\0');
      const int got = commPort.Read(reinterpret_cast<uint8_t*>(answer.data()), last);
      answer.resize(static_cast<size_t>(got > 0 ? got : 0));
      replyText = answer;
      // The KT708's version is read from the settled count of bytes only.
      if (DeviceModel == u"KT708" && answer.size() > static_cast<size_t>(length)) {
        answer.resize(static_cast<size_t>(length));
      }
      firmwareVersion = FirmwareVersionFromReply(DeviceModel, answer);
    }
    if (firmwareVersion != 0) w = 0;
  }

  // The code pages.
  if (discoveryMode == 1) {
    if ((DeviceModel == u"KR412" || DeviceModel == u"KRM412") && firmwareVersion < 13000) {
      // Older displays of these models must answer the probe first.
      Send(commPort, {0x1B, 0xEE});
      const int waiting = commPort.WaitForBytes(kProbePolls);
      if (!DrainInput(commPort)) return fail(opos::EXT_DRAIN_ENDLESS);
      if (waiting == 0) return fail(opos::EXT_PROBE_UNANSWERED);
      FillBuiltInCodePages(table, DeviceModel, firmwareVersion);
      w = 1;
    } else {
      FillBuiltInCodePages(table, DeviceModel, firmwareVersion);
    }
  } else if (discoveryMode == 0) {
    if (DeviceName != u"KR472" && DeviceName != u"KT708" && w < kQuickAnswerMs) {
      if (QueryCodePageList(commPort, table, DeviceModel != u"KR605") < 0) {
        return fail(opos::EXT_CODE_PAGE_LIST_ENDLESS);
      }
    } else {
      uint8_t answer = 0xFF;
      if (DeviceName == u"KT708") {
        w = 0;
      } else {
        answer = Probe(commPort, identify ? t1 : t0, &w);
      }
      Send(commPort, {0x1B, 0x40});
      if (w >= kProbeMs && answer != kAck) return fail(opos::EXT_PROBE_NOT_ACKNOWLEDGED);
      codePageListText = registryReader.ReadDeviceValue(DeviceName, u"CodepageList");
      codePageCommandIndexText = registryReader.ReadDeviceValue(DeviceName, u"CodepageCmdIndex");
      FillFromDeviceKeyLists(table, codePageListText, codePageCommandIndexText);
    }
  }

  if (discoveryMode != 0 && discoveryMode != 1) {
    // Only a service whose OpenService refused its ProgID gets here.
    MessageBox(u"GetCodepageList=0", u"SO:Claim");
    return fail(opos::EXT_DISCOVERY_MODE_UNSETTLED);
  }
  if (w < kSlowClaimMs) {
    codePageListText = CharacterSetListText(table);
    Send(commPort, {0x1B, 0x40});
    Sleep(5);
    Send(commPort, {0x1B, 0x40});
  }

  // The character set in force.
  if (table[0].codePage > 0) {
    CharacterSet = table[0].codePage;
    conversionCodePage = table[0].codePage;
  }
  // An answer that never ends fails the claim; one that never comes is
  // skipped.
  bool endless = false;
  auto collect = [&] {
    const Reply reply = poledrv::CollectReply(commPort, replyText);
    endless = reply == Reply::Endless;
    return reply == Reply::Got;
  };
  if (DeviceModel == u"KR517" && discoveryMode == 0 && w < kSlowClaimMs) {
    Send(commPort, {0x1B, 0xEC});
    if (collect()) conversionCodePage = CodePageFromTableStatus(table, replyText, conversionCodePage);
  }
  if (endless) return fail(opos::EXT_REPLY_ENDLESS);
  if (UsesUnicodeFrames(DeviceModel, firmwareVersion)) {
    if (IsRightToLeftTable(CharacterSet)) {
      unicodeMode = false;
    } else {
      conversionCodePage = kUnicodeCodePage;
      unicodeMode = true;
    }
  }

  // The screen modes.
  if (DeviceModel == u"KR605" || DeviceModel == u"KN640") {
    Send(commPort, {0x1D, 0x49, 0x10, 0x00});
    if (collect()) screenModeCount = ParseScreenModeList(replyText, screenModeTable, &ScreenModeList);
    if (endless) return fail(opos::EXT_REPLY_ENDLESS);
  }
  if (DeviceModel == u"KR605") {
    Send(commPort, {0x1D, 0x49, 0x15, 0x01});
    Sleep(5);
    Send(commPort, {0x1D, 0x49, 0x15, 0x02});
    Sleep(5);
    Send(commPort, {0x1D, 0x49, 0x15, 0x1F});
    if (collect()) {
      const ModeStatus status = ModeStatusFromReply(table, replyText);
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
      defaultCodePage = table[0].codePage;
      if (status.codePage) {
        conversionCodePage = *status.codePage;
        defaultCodePage = *status.codePage;
      }
    }
  }

  if (endless) return fail(opos::EXT_REPLY_ENDLESS);

  // Window 0 over the whole device.
  WindowRecord& window0 = windows[0];
  window0.Rows = Rows;
  window0.Columns = Columns;
  window0.CursorRow = 0;
  window0.CursorColumn = 0;
  window0.ViewportHeight = DeviceRows;
  window0.ViewportWidth = DeviceColumns;

  Send(commPort, {0x1B, 0x40});
  displayBlinking = false;  // the reset ends the display's blink
  portBusy.Release();
  Claimed = true;
  const HRESULT status = Finish(OPOS_SUCCESS, pRC);
  // Started last: its status events may reach a handler that uses the object
  // from the monitor's thread, which must find the claim complete.
  StartStatusMonitor();
  return status;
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
