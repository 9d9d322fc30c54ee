// Modules of the process: the file one was loaded from, and loading one by
// path to call its exported functions. The server asks for its own path to
// register it; activation, regsvr and the dialogs load modules by path.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The full path of the module (program or library) that holds address;
// empty when no module holds it. On Linux the folder's links are resolved
// and the file keeps the name it was loaded by (libPOLEDRV.so.1, not the
// file it links to), so that a registration of it outlives an upgrade.
std::string ModuleFileName(const void* address);

// The full path of the running program's own file, however it was started
// (through a link, from the search path); empty when the system does not
// say.
std::string ProgramFileName();

// The folder part of a module path: everything before the last separator of
// this system's paths, "." when there is none.
std::string ModuleDirectory(std::string_view path);

struct LoadedModule;
using ModuleHandle = LoadedModule*;

// Loads the module at path and keeps it loaded until UnloadModule; a bare
// file name is searched for as the system's loader searches. Null on
// failure, with the system's reason in *error (may be null).
ModuleHandle LoadModule(std::string_view path, std::string* error);
// An exported function or object of a loaded module; null when it has none.
void* ModuleSymbol(ModuleHandle module, const char* name);
void UnloadModule(ModuleHandle module);

}  // namespace host
