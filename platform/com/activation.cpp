// Activation on Linux: the registry names the module, the host's module
// loader loads it.
#include "com/activation.h"

#include <mutex>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "sys/debug.h"
#include "sys/module.h"
#include "sys/text.h"

namespace host {

namespace {

struct LoadedServer {
  std::string path;
  ModuleHandle handle;
  DllCanUnloadNowFn canUnloadNow;
};

// Process-wide: the modules activation has loaded, in load order.
std::mutex modulesMutex;
std::vector<LoadedServer> modules;

HRESULT LoadServer(const std::string& path, DllGetClassObjectFn* getClassObject) {
  std::lock_guard<std::mutex> lock(modulesMutex);
  ModuleHandle handle = nullptr;
  for (const LoadedServer& m : modules) {
    if (m.path == path) handle = m.handle;
  }
  if (!handle) {
    std::string why;
    handle = LoadModule(path, &why);
    if (!handle) {
      OutputDebugString("activation: cannot load " + path + ": " + why);
      return CO_E_DLLNOTFOUND;
    }
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(ModuleSymbol(handle, "DllCanUnloadNow"));
    modules.push_back({path, handle, canUnload});
  }
  *getClassObject = reinterpret_cast<DllGetClassObjectFn>(ModuleSymbol(handle, "DllGetClassObject"));
  return *getClassObject ? S_OK : CO_E_ERRORINDLL;
}

}  // namespace

// Objects are called on the thread that made them, and nothing needs
// setting up for that here.
HRESULT CoInitialize() { return S_OK; }
void CoUninitialize() {}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  const std::string name = Utf16ToUtf8(progId);
  if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  std::string text;
  if (RegGetString(HKEY_CLASSES_ROOT, name + "\\CLSID", "", &text) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  return CLSIDFromString(Utf8ToUtf16(text), clsid);
}

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* /*reserved*/, REFIID iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  const std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  if (RegGetString(HKEY_CLASSES_ROOT, key, "", &path) != ERROR_SUCCESS || path.empty()) {
    return REGDB_E_CLASSNOTREG;
  }
  DllGetClassObjectFn getClassObject = nullptr;
  const HRESULT hr = LoadServer(path, &getClassObject);
  if (FAILED(hr)) return hr;
  return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(modulesMutex);
  for (auto it = modules.begin(); it != modules.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      UnloadModule(it->handle);
      it = modules.erase(it);
    } else {
      ++it;
    }
  }
}

size_t LoadedServerCount() {
  std::lock_guard<std::mutex> lock(modulesMutex);
  return modules.size();
}

}  // namespace host
