// The methods whose work belongs to the device link (service_object/link),
// the display engine (service_object/display) and the firmware update
// (service_object/firmware). Each applies its entry checks and then answers
// OPOS_E_FAILURE, because the work behind it is not built yet. Whoever builds
// a method moves it out of this file into its own folder.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;
using opos::OPOS_E_FAILURE;
using opos::OPOS_SUCCESS;

// ---- Display engine ----

HRESULT CPOSLDisplay::ScrollText(int32_t /*Direction*/, int32_t /*Units*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}

bool CPOSLDisplay::StepAnimation(int32_t /*window*/) { return false; }
