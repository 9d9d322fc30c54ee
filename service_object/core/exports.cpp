// The four entry points of the in-process server; nothing else leaves
// libPOLEDRV.so.
#include "core/server.h"

#define POLEDRV_EXPORT extern "C" __attribute__((visibility("default")))

POLEDRV_EXPORT host::HRESULT DllGetClassObject(host::REFCLSID clsid, host::REFIID iid,
                                               void** object) {
  return TheApp().GetClassObject(clsid, iid, object);
}

POLEDRV_EXPORT host::HRESULT DllCanUnloadNow() { return TheApp().CanUnloadNow(); }

POLEDRV_EXPORT host::HRESULT DllRegisterServer() { return TheApp().RegisterServer(); }

POLEDRV_EXPORT host::HRESULT DllUnregisterServer() { return TheApp().UnregisterServer(); }
