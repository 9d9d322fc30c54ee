// The device status monitor: while the display is claimed, a thread looks
// every 200 ms whether the claimed COM port is still present, closes or
// reopens the port accordingly, samples DSR and CTS, keeps PowerState
// current and reports every change with SOStatusUpdate.
//
// Lifetime: the thread holds the module (its lock count) for as long as it
// runs, so that a status event handler may do anything the application
// may: release and claim again, close, open another device, drop the last
// reference. The event is delivered at the very end of a pass with no lock
// held. A last reference dropped in the handler is carried out by the pass
// once the handler returns; one dropped elsewhere destroys the object, whose
// destructor first waits for the monitor. After a handler the thread touches
// the object no more unless it is still the current monitor.
//
// A forked child gets a copy of a claimed object but not its monitor: its
// stop retires the copy's monitor without waiting, and the thread object,
// which names no thread of the child, is let go, neither joined nor
// detached.
#include <string>

#include "core/opos.h"
#include "core/poslDisplay.h"
#include "core/server.h"
#include "serial/serial_namespace.h"
#include "sys/sync.h"
#include "sys/time.h"

using namespace host;
using opos::OPOS_PS_OFF;
using opos::OPOS_PS_OFFLINE;
using opos::OPOS_PS_ONLINE;

namespace {

constexpr uint32_t kPassMs = 200;

// The object whose pass this thread runs, if any.
thread_local const CPOSLDisplay* passOf = nullptr;

}  // namespace

bool CPOSLDisplay::InMonitorPass() const { return passOf == this; }

void CPOSLDisplay::StartStatusMonitor() {
  // A monitor left over from an earlier claim whose end was not waited for.
  monitorRun = false;
  JoinOrAdoptMonitor();
  const uint32_t generation = ++monitorGeneration;
  monitorRun = true;
  monitorExited = false;
  // The thread keeps the module loaded until its last statement; the module
  // joins an adopted thread before its code goes.
  TheApp().Lock();
  monitorProcess = ThisProcess();
  try {
    monitorThread = std::thread([this, generation] {
      MonitorDevice(generation);
      TheApp().Unlock();
    });
    monitorThreadId = monitorThread.get_id();
  } catch (const std::system_error&) {
    // No thread: nothing watches the port, and nothing must wait for it.
    TheApp().Unlock();
    monitorExited = true;
  }
}

void CPOSLDisplay::JoinOrAdoptMonitor() {
  if (!monitorThread.joinable()) return;
  if (!MonitorOfThisProcess()) {
    ForgetThread(monitorThread);
  } else if (monitorThread.get_id() == std::this_thread::get_id()) {
    // Stopped from a status event on the monitor's own thread (or the object
    // destroyed there): the thread cannot wait for itself.
    TheApp().AdoptThread(std::move(monitorThread));
  } else {
    monitorThread.join();
  }
  monitorThreadId = std::thread::id{};
}

void CPOSLDisplay::StopStatusMonitor() {
  monitorRun = false;
  if (OnMonitorThread()) {
    // From a status event on the monitor's own thread the wait would never
    // end. The monitor is retired instead: it touches nothing of the object
    // after the handler returns, so no monitor counts as running from here.
    ++monitorGeneration;
    monitorExited = true;
    return;
  }
  if (!MonitorOfThisProcess()) {
    // Forked while a monitor ran: nothing here will ever set monitorExited.
    ++monitorGeneration;
    monitorExited = true;
    return;
  }
  while (!monitorExited) Sleep(200);
}

bool CPOSLDisplay::MonitorOfThisProcess() const {
  return !monitorThread.joinable() || monitorProcess == ThisProcess();
}

void CPOSLDisplay::EndStatusMonitor() {
  StopStatusMonitor();
  JoinOrAdoptMonitor();
}

bool CPOSLDisplay::OnMonitorThread() const {
  return monitorThreadId.load() == std::this_thread::get_id();
}

bool CPOSLDisplay::MonitorDevice(uint32_t generation) {
  stateToReport = OPOS_PS_ONLINE;
  lastReported = OPOS_PS_ONLINE;
  // What the claim chose; nothing changes them while the monitor runs.
  const int claimedPort = portNumber;
  const int claimedRate = baudRate;
  // Firmware that does not drive the lines: a present port is online.
  const bool sampleLines = !Profile().linesUndriven.Contains(firmwareVersion);
  ComPortWatch presence(claimedPort);
  // A pass that reads the lines lasts its sleep and their settling time.
  // On a port already open at the start of the pass the lines have long
  // settled, and the settling time is slept with the pass instead: one
  // wake-up a pass, at the same rate.
  uint32_t passSleep = kPassMs;

  for (;;) {
    Sleep(passSleep);
    passSleep = kPassMs;
    // Between passes a stop can only come from another thread, which waits
    // for monitorExited; a refused reference means the destructor waits.
    if (!monitorRun || monitorGeneration != generation) {
      monitorExited = true;
      return true;
    }
    // While a firmware update opens and closes the port at its own rates,
    // the monitor neither touches the port nor reads its lines (a port the
    // update has just closed would read as switched off); what changed is
    // reported after the update.
    if (!portReserved.TryAcquire()) {
      ++monitorPasses;
      continue;
    }
    passOf = this;

    // The state is worked out first and stored once: a reader of
    // PowerState never sees a value this pass did not arrive at.
    int32_t state = OPOS_PS_OFFLINE;
    const bool present = presence.Present();
    if (!present) {
      // CCommPort::Close and Open wait for a Write in progress.
      if (commPort.IsOpen()) commPort.Close();
    } else if (commPort.IsOpen() && commPort.DeviceChanged()) {
      // The tty hung up, another device now stands behind the path (a
      // replug quicker than a pass), or a network port's connection dropped
      // or its server stopped answering: reported as an unplug, reopened on
      // the next pass as a replug.
      commPort.Close();
    } else {
      // A failed reopen shows as a switched-off display and is tried again
      // on the next pass; a network port that cannot be reached again is
      // still unplugged.
      const bool wasOpen = commPort.IsOpen();
      if (!wasOpen) commPort.Open(claimedPort, claimedRate);
      if (!commPort.IsOpen() && presence.ThroughConnection()) {
        state = OPOS_PS_OFFLINE;
      } else if (!sampleLines) {
        state = OPOS_PS_ONLINE;
      } else {
        if (wasOpen) passSleep = kPassMs + poledrv::CCommPort::kLineSettleMs;
        switch (commPort.SampleLines(!wasOpen)) {
          case poledrv::LineState::On: state = OPOS_PS_ONLINE; break;
          case poledrv::LineState::Off: state = OPOS_PS_OFF; break;
          case poledrv::LineState::Gone:
            // A line read that fails on a vanished device means gone, not off.
            commPort.Close();
            state = OPOS_PS_OFFLINE;
            break;
        }
      }
    }
    portPresent = present && (commPort.IsOpen() || !presence.ThroughConnection());
    PowerState = state;
    stateToReport = state;
    const bool changed = state != lastReported;
    lastReported = state;
    portReserved.Release();
    ++monitorPasses;

    // No lock is held here; the handler may call anything on the object.
    if (changed) FireStatusUpdate(state);

    passOf = nullptr;
    if (deleteAfterPass) {
      delete this;
      return false;
    }
    // A handler that stopped this monitor retired it (monitorExited is
    // already set, and may belong to a monitor the handler started). A stop
    // from another thread waits for monitorExited, after which the object
    // may go at once: it is the last thing touched.
    const bool current = monitorGeneration == generation;
    const bool goOn = current && monitorRun;
    if (!goOn) {
      if (current) monitorExited = true;
      return true;
    }
  }
}
