// A writer process for the registry's crash and concurrency tests.
//   reg_stress_writer add KEY PREFIX COUNT   set COUNT values PREFIX<i> = PREFIX<i>
//   reg_stress_writer churn KEY              rewrite KEY's "Blob" forever
// KEY is a path below HKEY_LOCAL_MACHINE. A Blob holds its generation number
// in its first four bytes, followed by a length and a fill byte derived from
// that number, so that a reader can tell a whole value from a torn one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace {

using namespace host;

std::vector<uint8_t> Blob(uint32_t generation) {
  std::vector<uint8_t> data(4 + 20000 + (generation % 97) * 13,
                            static_cast<uint8_t>(generation % 251));
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(generation >> (8 * i));
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "add" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(argv[3]) + std::to_string(i);
      LONG rc = RegSetString(HKEY_LOCAL_MACHINE, argv[2], name, name);
      if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "set %s: error %d %s\n", name.c_str(), rc, RegLastError().c_str());
        return 1;
      }
    }
    return 0;
  }
  if (mode == "churn" && argc == 3) {
    uint32_t generation = 0;
    HKEY key;
    if (RegCreateKey(HKEY_LOCAL_MACHINE, argv[2], 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
      return 1;
    // Go on from the generation a killed predecessor left.
    DWORD size = 0;
    LONG rc = RegQueryValue(key, "Blob", nullptr, nullptr, &size);
    if (rc == ERROR_SUCCESS && size >= 4) {
      std::vector<uint8_t> old(size);
      if (RegQueryValue(key, "Blob", nullptr, old.data(), &size) == ERROR_SUCCESS)
        generation = old[0] | (old[1] << 8) | (old[2] << 16) | (static_cast<uint32_t>(old[3]) << 24);
    }
    for (;;) {
      std::vector<uint8_t> data = Blob(++generation);
      rc = RegSetValue(key, "Blob", REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
      if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "churn: error %d %s\n", rc, RegLastError().c_str());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "usage: reg_stress_writer add KEY PREFIX COUNT | churn KEY\n");
  return 2;
}
