#include "core/server.h"

#include <new>

#include "com/registrar.h"
#include "com/typelib.h"
#include "core/iposlDisplay.h"
#include "core/poslDisplay.h"
#include "core/resources.h"
#include "registry/registry.h"
#include "sys/module.h"

namespace {

// The class factory of POSLDisplay. The module keeps one reference for its
// whole life; references held by callers do not hold the module (LockServer
// does).
class CPOSLDisplayFactory final : public host::ComObject<CPOSLDisplayFactory, host::IClassFactory,
                                                         host::ComLifetime::Heap, host::IID_IClassFactory> {
 public:
  HRESULT HOST_COMCALL CreateInstance(host::IUnknown* outer, host::REFIID iid, void** object) override {
    return CPOSLDisplay::CreateInstance(outer, iid, object);
  }
  HRESULT HOST_COMCALL LockServer(host::BOOL lock) override {
    if (lock) {
      TheApp().Lock();
    } else {
      TheApp().Unlock();
    }
    return host::S_OK;
  }

 private:
  friend ComObject;
  ~CPOSLDisplayFactory() = default;
};

// Any object of this module names the file it was loaded from.
const char moduleAnchor = 0;

}  // namespace

CPOLEDRVApp& TheApp() {
  static CPOLEDRVApp app;
  return app;
}

CPOLEDRVApp::~CPOLEDRVApp() {
  // Runs when the module is unloaded (or the process ends), before its code
  // goes: an adopted thread has given its module lock back and is at most
  // leaving.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads.swap(adopted_);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  if (factory_) factory_->Release();
}

void CPOLEDRVApp::AdoptThread(std::thread thread) {
  if (!thread.joinable()) return;
  std::lock_guard<std::mutex> lock(threadsMutex_);
  try {
    adopted_.push_back(std::move(thread));
  } catch (const std::bad_alloc&) {
    // Nowhere to keep it: it still holds the module while it runs.
    thread.detach();
  }
}

host::HRESULT CPOLEDRVApp::GetClassObject(host::REFCLSID clsid, host::REFIID iid, void** object) {
  if (!object) return host::E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_POSLDisplay) return host::CLASS_E_CLASSNOTAVAILABLE;
  std::lock_guard<std::mutex> lock(factoryMutex_);
  if (!factory_) factory_ = new CPOSLDisplayFactory;
  return factory_->QueryInterface(iid, object);
}

host::HRESULT CPOLEDRVApp::CanUnloadNow() const { return locks_ == 0 ? host::S_OK : host::S_FALSE; }

std::string CPOLEDRVApp::ModulePath() { return host::ModuleFileName(&moduleAnchor); }

host::HRESULT CPOLEDRVApp::RegisterServer() {
  const std::string path = ModulePath();
  if (path.empty()) return host::SELFREG_E_CLASS;
  const host::RegistrarReplacements module{{"MODULE", path}};
  host::HRESULT hr = host::RegistrarApply(resources::kProgIdScript, module, true);
  if (host::SUCCEEDED(hr)) hr = host::RegistrarApply(resources::kClassScript, module, true);
  if (host::FAILED(hr)) return hr;
  return host::RegisterTypeLib(kPOLEDRVLibInfo, path, host::ModuleDirectory(path));
}

host::HRESULT CPOLEDRVApp::UnregisterServer() {
  const host::RegistrarReplacements module{{"MODULE", ModulePath()}};
  host::HRESULT hr = host::RegistrarApply(resources::kClassScript, module, false);
  // The server of the other bitness, registered too, still answers to the
  // ProgIDs both share: they go with the last one.
  if (host::SUCCEEDED(hr) && !host::KeyExistsInOtherView(host::HKEY_CLASSES_ROOT, resources::kClassServerKey))
    hr = host::RegistrarApply(resources::kProgIdScript, module, false);
  if (host::FAILED(hr)) return hr;
  return host::UnRegisterTypeLib(kPOLEDRVLibInfo);
}
