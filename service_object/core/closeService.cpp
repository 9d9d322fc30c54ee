// CloseService: ends the use of the device and leaves the object ready for
// another OpenService.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

void CPOSLDisplay::StopWindowTimers() {
  for (int32_t window = 1; window < poledrv::kWindowCount; ++window) StopAnimation(window, true, true);
}

HRESULT CPOSLDisplay::CloseService(int32_t* pRC) {
  // The monitor goes first: a running monitor reopens a closed port that is
  // still present.
  EndStatusMonitor();
  commPort.Close();
  StopWindowTimers();
  // Claimed and DeviceEnabled keep their values until the next OpenService.
  return Finish(opos::OPOS_SUCCESS, pRC);
}
