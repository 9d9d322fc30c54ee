// regsvr [-u] LIBRARY: registers an in-process server (DllRegisterServer) or,
// with -u, unregisters it (DllUnregisterServer), and reports the status.
#include <cstdio>
#include <cstring>
#include <string>

#include "com/activation.h"
#include "poledrv_version.h"
#include "registry/registry.h"
#include "sys/module.h"
#include "sys/program.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: regsvr [-u] LIBRARY\n       regsvr --version\n");
  return 2;
}

int Run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(POLEDRV_VERSION_LINE("regsvr"), stdout);
    return 0;
  }
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (argv[i][0] == '-' || library) {
      return Usage();
    } else {
      library = argv[i];
    }
  }
  if (!library) return Usage();

  // A name without a slash would be searched on the library path; the user
  // means the file they named.
  std::string path = library;
  if (path.find('/') == std::string::npos) path = "./" + path;

  std::string why;
  host::ModuleHandle handle = host::LoadModule(path, &why);
  if (!handle) {
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library, why.c_str());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<host::DllRegisterServerFn>(host::ModuleSymbol(handle, entry));
  if (!call) {
    std::fprintf(stderr, "regsvr: %s has no entry point %s\n", library, entry);
    host::UnloadModule(handle);
    return 1;
  }
  // Everything the server writes is one change of the registry: read and
  // written once, and left as it was when any part fails.
  host::HRESULT hr = host::S_OK;
  const host::LONG rc = host::RegTransact([&]() -> host::LONG {
    hr = call();
    return host::FAILED(hr) ? static_cast<host::LONG>(hr) : host::ERROR_SUCCESS;
  });
  if (host::SUCCEEDED(hr) && rc != host::ERROR_SUCCESS) hr = host::HRESULT_FROM_WIN32(rc);
  const std::string reason = host::RegLastError();
  host::UnloadModule(handle);
  if (host::FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X%s%s\nregsvr: the registry was left unchanged\n",
                 entry, library, static_cast<unsigned>(hr), reason.empty() ? "" : ": ",
                 reason.c_str());
    return 1;
  }
  std::printf("%s in %s succeeded (0x%08X)\n", entry, library, static_cast<unsigned>(hr));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return host::RunProgram("regsvr", [&] { return Run(argc, argv); });
}
