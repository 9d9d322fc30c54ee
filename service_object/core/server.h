// The in-process server module: the application object that counts live
// objects and server locks, the class factory of POSLDisplay, and
// self-registration. The exported entry points (exports.cpp) forward here.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/base.h"

class CPOLEDRVApp {
 public:
  CPOLEDRVApp() = default;
  ~CPOLEDRVApp();
  CPOLEDRVApp(const CPOLEDRVApp&) = delete;
  CPOLEDRVApp& operator=(const CPOLEDRVApp&) = delete;

  // Objects and LockServer(true) calls hold the module.
  void Lock() { ++locks_; }
  void Unlock() { --locks_; }
  long LockCount() const { return locks_; }

  // A worker thread that can no longer be joined by its owner (the owner
  // was destroyed on that very thread). The module joins it when it is
  // unloaded or the process ends, so that no code of the module still runs
  // when its pages go. Rare: a handler that ends the object it runs on.
  void AdoptThread(std::thread thread);

  // The class factory of POSLDisplay, created on first request under the
  // module lock and kept for the life of the module.
  host::HRESULT GetClassObject(host::REFCLSID clsid, host::REFIID iid, void** object);
  // S_OK when no object and no server lock is outstanding, else S_FALSE.
  host::HRESULT CanUnloadNow() const;
  // Applies the registrar script with %MODULE% = the module's path, then
  // registers (or unregisters) the type library.
  host::HRESULT RegisterServer();
  host::HRESULT UnregisterServer();

  // Full path of the module this code is linked into.
  static std::string ModulePath();

 private:
  std::atomic<long> locks_{0};
  std::mutex factoryMutex_;
  host::IClassFactory* factory_ = nullptr;
  std::mutex threadsMutex_;
  std::vector<std::thread> adopted_;
};

CPOLEDRVApp& TheApp();
