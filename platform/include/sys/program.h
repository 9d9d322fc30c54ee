// The entry point of the command-line programs: an exception that escapes the
// program's work becomes a message and exit status 1, never an abort.
#pragma once

#include <cstdio>
#include <exception>

namespace host {

template <class Body>
int RunProgram(const char* name, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", name);
  }
  return 1;
}

}  // namespace host
