// Shared pieces of the service object's core tests.
#pragma once

#include "com/automation.h"

namespace coretest {

// Invokes DirectIO (DISPID 6) late-bound, with pData and pString passed by
// reference as an Automation client passes [in, out] arguments.
inline host::HRESULT InvokeDirectIO(host::IDispatch* display, int32_t command, int32_t* data,
                                    host::BSTR* text, host::VARIANT* result) {
  host::VARIANT args[3];  // reverse order: pString, pData, Command
  args[0].vt = host::VT_BYREF | host::VT_BSTR;
  args[0].pbstrVal = text;
  args[1].vt = host::VT_BYREF | host::VT_I4;
  args[1].plVal = data;
  args[2] = host::MakeVariantI4(command);
  host::DISPPARAMS params{args, nullptr, 3, 0};
  return display->Invoke(6, host::IID_NULL, host::LOCALE_USER_DEFAULT, host::DISPATCH_METHOD, &params,
                         result, nullptr, nullptr);
}

}  // namespace coretest
