// Modules on Linux: the dynamic loader's dladdr, dlopen and dlsym.
#include "sys/module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace host {

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string ProgramFileName() {
  char resolved[PATH_MAX];
  return realpath("/proc/self/exe", resolved) ? std::string(resolved) : std::string();
}

std::string ModuleDirectory(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

ModuleHandle LoadModule(std::string_view path, std::string* error) {
  const std::string file(path);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* why = dlerror();
    *error = why ? why : "cannot load " + file;
  }
  return static_cast<ModuleHandle>(handle);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

void UnloadModule(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace host
