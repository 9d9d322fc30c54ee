// CloseService: ends the use of the device and leaves the object ready for
// another OpenService.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

HRESULT CPOSLDisplay::CloseService(int32_t* pRC) {
  // The monitor goes first: a running monitor reopens a closed port that is
  // still present.
  StopStatusMonitor();
  // Closing the port and deleting the window timers come here with the
  // device link and the display engine.
  return Finish(opos::OPOS_SUCCESS, pRC);
}
