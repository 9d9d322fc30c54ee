// The device status monitor: while the display is claimed, a thread looks
// every 200 ms whether the claimed COM port is still listed by the system,
// closes or reopens the port accordingly, samples DSR and CTS, keeps
// PowerState current and reports every change with SOStatusUpdate.
#include <string>
#include <vector>

#include "core/deviceProfile.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "registry/registry.h"
#include "sys/text.h"
#include "sys/time.h"

using namespace host;
using opos::OPOS_PS_OFF;
using opos::OPOS_PS_OFFLINE;
using opos::OPOS_PS_ONLINE;

namespace {

constexpr uint32_t kPassMs = 200;
constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The monitor's own registry state; it shares nothing with CRegistryReader.
struct SerialCommScan {
  HKEY key = nullptr;
  DWORD values = 0;
  DWORD valueSize = 0;
  std::vector<char> valueName = std::vector<char>(16384);

  // Opens SERIALCOMM and counts its values; false (with nothing held open)
  // when either fails.
  bool Open() {
    if (RegOpenKey(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_READ, &key) != ERROR_SUCCESS) {
      key = nullptr;
      return false;
    }
    if (RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (key) RegCloseKey(key);
    key = nullptr;
  }
  // Whether a value names the port: its data is "COM<number>".
  bool Lists(int portNumber) {
    for (DWORD i = 0; i < values; ++i) {
      DWORD nameLength = static_cast<DWORD>(valueName.size());
      valueSize = 0;
      if (RegEnumValue(key, i, valueName.data(), &nameLength, nullptr, nullptr, &valueSize) !=
          ERROR_SUCCESS) {
        continue;
      }
      std::vector<uint8_t> data(valueSize);
      if (RegQueryValue(key, std::string_view(valueName.data(), nameLength), nullptr, data.data(),
                        &valueSize) != ERROR_SUCCESS) {
        continue;
      }
      const std::u16string port = Utf8ToUtf16(RegSzToUtf8(data.data(), valueSize));
      const int number = port.size() > 3 ? poledrv::ParseDecimal(std::u16string_view(port).substr(3)) : 0;
      if (number == portNumber) return true;
    }
    return false;
  }
};

}  // namespace

void CPOSLDisplay::StartStatusMonitor() {
  // A monitor left over from an earlier claim whose end was not waited for.
  if (monitorThread.joinable()) {
    monitorRun = false;
    monitorThread.join();
  }
  monitorRun = true;
  monitorExited = false;
  try {
    monitorThread = std::jthread([this] { MonitorDevice(); });
  } catch (const std::system_error&) {
    // No thread: nothing watches the port, and nothing must wait for it.
    monitorExited = true;
  }
}

void CPOSLDisplay::EndStatusMonitor() {
  // Status events are delivered on the monitor's own thread; a handler that
  // releases or closes the device from there would wait for itself forever.
  // The pass it is called from ends the thread instead, and nothing in the
  // rest of that pass touches the port.
  StopStatusMonitor();
  if (OnMonitorThread()) return;
  if (monitorThread.joinable()) monitorThread.join();
}

bool CPOSLDisplay::OnMonitorThread() const {
  return monitorThreadId.load() == std::this_thread::get_id();
}

void CPOSLDisplay::MonitorDevice() {
  monitorThreadId = std::this_thread::get_id();
  monitorExited = false;
  stateToReport = OPOS_PS_ONLINE;
  lastReported = OPOS_PS_ONLINE;
  // What the claim chose; nothing changes them while the monitor runs.
  const int claimedPort = portNumber;
  const int claimedRate = baudRate;
  // A KR605 at version 102 does not drive the lines: a present port is online.
  const bool sampleLines = !(DeviceModel == u"KR605" && firmwareVersion == 102);
  SerialCommScan scan;

  while (monitorRun) {
    Sleep(kPassMs);
    // While a firmware update opens and closes the port at its own rates,
    // the monitor neither touches the port nor reads its lines (a port the
    // update has just closed would read as switched off); what changed is
    // reported after the update.
    if (!portReserved.TryAcquire()) continue;
    portPresent = false;
    if (scan.Open()) {
      if (scan.Lists(claimedPort)) {
        portPresent = true;
        PowerState = OPOS_PS_ONLINE;
        stateToReport = OPOS_PS_ONLINE;
      }
      if (!portPresent) {
        // CCommPort::Close and Open wait for a Write in progress.
        if (commPort.IsOpen()) commPort.Close();
        PowerState = OPOS_PS_OFFLINE;
        stateToReport = OPOS_PS_OFFLINE;
      } else if (!commPort.IsOpen()) {
        // A failed reopen shows as a switched-off display below and is
        // tried again on the next pass.
        commPort.Open(claimedPort, claimedRate);
      }
      scan.Close();
    }

    if (!portPresent) {
      PowerState = OPOS_PS_OFFLINE;
      stateToReport = OPOS_PS_OFFLINE;
    } else if (sampleLines) {
      const int32_t state = commPort.LinesPresent() ? OPOS_PS_ONLINE : OPOS_PS_OFF;
      PowerState = state;
      stateToReport = state;
    }
    portReserved.Release();

    if (stateToReport != lastReported) {
      FireStatusUpdate(stateToReport);
      lastReported = stateToReport.load();
    }
  }
  monitorThreadId = std::thread::id{};
  monitorExited = true;
}
