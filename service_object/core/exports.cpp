// The four entry points of the in-process server; nothing else leaves
// libPOLEDRV.so (POLEDRV.dll). The system calls them in its convention.
#include "core/server.h"

#define POLEDRV_EXPORT extern "C" __attribute__((visibility("default")))

POLEDRV_EXPORT host::HRESULT HOST_COMCALL DllGetClassObject(host::REFCLSID clsid,
                                                            host::REFIID iid, void** object) {
  return TheApp().GetClassObject(clsid, iid, object);
}

POLEDRV_EXPORT host::HRESULT HOST_COMCALL DllCanUnloadNow() { return TheApp().CanUnloadNow(); }

POLEDRV_EXPORT host::HRESULT HOST_COMCALL DllRegisterServer() { return TheApp().RegisterServer(); }

POLEDRV_EXPORT host::HRESULT HOST_COMCALL DllUnregisterServer() { return TheApp().UnregisterServer(); }
