// CloseService: ends the use of the device and leaves the object ready for
// another OpenService.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

HRESULT CPOSLDisplay::CloseService(int32_t* pRC) {
  // The monitor goes first: a running monitor reopens a closed port that is
  // still present.
  EndStatusMonitor();
  commPort.Close();
  StopWindowTimers();
  ForgetMarquees();
  // Claimed and DeviceEnabled keep their values until the next OpenService.
  return Finish(opos::OPOS_SUCCESS, pRC);
}
