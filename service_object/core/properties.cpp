// Property access by OPOS property index.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

namespace {
constexpr int32_t PIDX_DeviceEnabled = 3;
}  // namespace

// Not built yet: the property table comes with the device-opening work.
// Until then no index is answered and Number stays unwritten.
HRESULT CPOSLDisplay::GetPropertyNumber(int32_t /*PropIndex*/, int32_t* /*pNumber*/) { return S_OK; }

HRESULT CPOSLDisplay::SetPropertyNumber(int32_t PropIndex, int32_t /*Number*/) {
  ResultCode = opos::OPOS_SUCCESS;
  if (PropIndex == PIDX_DeviceEnabled && !Claimed) {
    ResultCode = opos::OPOS_E_NOTCLAIMED;
    return ResultCode;
  }
  // Not built yet: until the property table exists no index can be set.
  ResultCode = opos::OPOS_E_ILLEGAL;
  return ResultCode;
}

// Not built yet: no string index is answered, String stays unwritten.
HRESULT CPOSLDisplay::GetPropertyString(int32_t /*PropIndex*/, BSTR* /*pString*/) { return S_OK; }

// Every index is accepted and nothing changes; ResultCode stays.
HRESULT CPOSLDisplay::SetPropertyString(int32_t /*PropIndex*/, BSTR /*String*/) { return S_OK; }
