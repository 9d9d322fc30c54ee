// OpenService: reading the device key, settling the model and applying its
// profile, resetting the object and binding the event channel.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

// Not built yet: the device key, model profiles and opening values come with
// the device-opening work. Until then nothing is opened and the call fails.
HRESULT CPOSLDisplay::OpenService(BSTR /*DeviceClass*/, BSTR /*DeviceName*/,
                                  IDispatch* /*pDispatch*/, int32_t* pRC) {
  return FinishWithCode(opos::OPOS_E_FAILURE, pRC);
}
