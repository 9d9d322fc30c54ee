// Modules on Linux: the dynamic loader's dladdr, dlopen and dlsym.
#include "sys/module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace host {

// The folder is made absolute and free of links, but the file keeps the
// name it was loaded by: a library loaded by its soname link stays known by
// that link, which an upgrade keeps while it replaces the file behind it.
std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  const std::string_view loaded = info.dli_fname;
  const size_t slash = loaded.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(loaded.substr(0, slash));
  const std::string_view file = slash == std::string_view::npos ? loaded : loaded.substr(slash + 1);
  char resolved[PATH_MAX];
  if (file.empty() || !realpath(folder.c_str(), resolved)) return std::string(loaded);
  const std::string base = resolved;
  return (base == "/" ? base : base + "/") + std::string(file);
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
