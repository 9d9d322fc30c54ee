// Detection of hardware serial ports in sysfs and the stable numbering of
// their COM names.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "serial/serial_scan.h"
#include "sys/debug.h"
#include "sys/text.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// The kinds of tty that stand for serial hardware, in the order new ports are
// numbered.
constexpr std::string_view kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};

// Index into kKinds and the tty's own number; false for other ttys.
bool ClassifyTty(std::string_view name, int* kind, int* index) {
  for (int k = std::size(kKinds) - 1; k >= 0; --k) {
    std::string_view prefix = kKinds[k];
    if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) continue;
    std::string_view digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 6) {
      return false;
    }
    *kind = k;
    *index = std::stoi(std::string(digits));
    return true;
  }
  return false;
}

// The first line of a small sysfs attribute, blanks trimmed; empty when it
// cannot be read.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  return line.substr(start);
}

bool IsHex4(const std::string& text) {
  return text.size() == 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An instance name must be one registry key name: no backslash, no control
// characters, and short enough to leave room for the key's other parts.
std::string KeyNameSafe(std::string text) {
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (text.size() > 200) text.resize(200);
  return text;
}

bool Within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end();
}

// Fills usbId and instance when the tty hangs below a USB device: the first
// ancestor with idVendor/idProduct is the device, an ancestor with
// bInterfaceNumber on the way is the interface.
void FindUsbIdentity(const fs::path& device, const fs::path& root, DetectedPort* port) {
  std::string interfaceNumber;
  for (fs::path dir = device; Within(dir, root); dir = dir.parent_path()) {
    if (interfaceNumber.empty() && fs::exists(dir / "bInterfaceNumber")) {
      interfaceNumber = ReadAttribute(dir / "bInterfaceNumber");
    }
    if (!fs::exists(dir / "idVendor") || !fs::exists(dir / "idProduct")) continue;
    std::string vendor = Lower(ReadAttribute(dir / "idVendor"));
    std::string product = Lower(ReadAttribute(dir / "idProduct"));
    if (!IsHex4(vendor) || !IsHex4(product)) return;
    port->usbId = vendor + "_" + product;
    std::string serial = ReadAttribute(dir / "serial");
    std::string instance = serial.empty() ? dir.filename().string() : serial;
    if (!interfaceNumber.empty() && std::strtol(interfaceNumber.c_str(), nullptr, 16) != 0) {
      instance += "&" + interfaceNumber;
    }
    port->instance = KeyNameSafe(instance);
    return;
  }
}

}  // namespace

bool IdentifyTty(std::string_view ttyName, std::string_view sysfsRoot, DetectedPort* port) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(std::string(sysfsRoot)), ec);
  const fs::path device = fs::canonical(root / "class" / "tty" / std::string(ttyName) / "device", ec);
  if (ec) return false;
  port->ttyName = ttyName;
  port->usbId.clear();
  port->instance.clear();
  FindUsbIdentity(device, root, port);
  return true;
}

std::string SysfsRoot() {
  const char* root = std::getenv("POLEDRV_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? root : "/sys";
}

std::vector<DetectedPort> DetectSerialPorts(std::string_view sysfsRoot, std::string_view devRoot) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(sysfsRoot.empty() ? SysfsRoot() : std::string(sysfsRoot)), ec);
  const std::string dev = devRoot.empty() ? std::string("/dev") : std::string(devRoot);

  struct Found {
    int kind;
    int index;
    DetectedPort port;
  };
  std::vector<Found> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    int kind = 0;
    int index = 0;
    if (!ClassifyTty(name, &kind, &index)) continue;
    std::error_code linkError;
    const fs::path device = fs::canonical(entry.path() / "device", linkError);
    if (linkError) continue;
    // The kernel creates ttyS entries for every possible 8250 port; only
    // those with a UART behind them have a type other than 0 (PORT_UNKNOWN).
    if (kKinds[kind] == "ttyS") {
      std::string type = ReadAttribute(entry.path() / "type");
      if (type.empty() || type == "0") continue;
    }
    Found f{kind, index, {name, dev + "/" + name, {}, {}}};
    if (kKinds[kind] != "ttyS") FindUsbIdentity(device, root, &f.port);
    found.push_back(std::move(f));
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.index < b.index;
  });

  std::vector<DetectedPort> ports;
  std::set<std::string> instances;
  for (Found& f : found) {
    // Devices that share a serial number (it happens with cheap bridges) must
    // still be told apart.
    if (!f.port.usbId.empty() &&
        !instances.insert(Lower(f.port.usbId + "\\" + f.port.instance)).second) {
      f.port.instance += "&" + f.port.ttyName;
      instances.insert(Lower(f.port.usbId + "\\" + f.port.instance));
    }
    ports.push_back(std::move(f.port));
  }
  return ports;
}

std::vector<ComPortEntry> ScanSerialPorts(std::string_view sysfsRoot, std::string_view devRoot,
                                          std::string* error) {
  static std::mutex scanMutex;
  std::lock_guard lock(scanMutex);
  if (error) error->clear();

  const std::vector<DetectedPort> detected = DetectSerialPorts(sysfsRoot, devRoot);
  std::vector<ComPortEntry> ports;
  LONG listed = ReadComPorts(&ports);
  if (listed != ERROR_SUCCESS) {
    // Numbers handed out now could clash with the mappings that were not read.
    if (error) *error = "cannot read the COM mappings: " + RegErrorText(listed);
    return ports;
  }

  auto store = [error](const ComPortEntry& entry) {
    LONG rc = StoreComPort(entry);
    if (rc != ERROR_SUCCESS) {
      const std::string why =
          "cannot store COM" + std::to_string(entry.number) + ": " + RegErrorText(rc);
      OutputDebugString("serial ports: " + why + "\n");
      if (error && error->empty()) *error = why;
    }
  };

  for (const DetectedPort& d : detected) {
    ComPortEntry* match = nullptr;
    for (ComPortEntry& p : ports) {
      bool same = d.usbId.empty()
                      ? p.usbId.empty() && p.device == d.device
                      : SameText(p.usbId, d.usbId) && SameText(p.instance, d.instance);
      if (same) {
        match = &p;
        break;
      }
    }
    // A USB device that was mapped by hand under its path is adopted.
    if (match == nullptr && !d.usbId.empty()) {
      for (ComPortEntry& p : ports) {
        if (p.usbId.empty() && p.device == d.device) {
          match = &p;
          break;
        }
      }
    }
    if (match == nullptr) {
      int number = LowestFreeNumber(ports);
      if (number == 0) {
        OutputDebugString("serial ports: no free COM number for " + d.device + "\n");
        continue;
      }
      ComPortEntry entry;
      entry.number = number;
      entry.device = d.device;
      entry.usbId = d.usbId;
      entry.instance = d.instance;
      store(entry);
      ports.push_back(entry);
      match = &ports.back();
    } else if (match->device != d.device || match->usbId != d.usbId || match->instance != d.instance) {
      match->device = d.device;
      match->usbId = d.usbId;
      match->instance = d.instance;
      store(*match);
    }
    const int owner = match->number;
    // A tty name freed by an unplugged USB device may now belong to another
    // one; the old mapping keeps its number but no longer claims the path.
    for (ComPortEntry& p : ports) {
      if (p.number != owner && !p.usbId.empty() && p.device == d.device) {
        p.device.clear();
        store(p);
      }
    }
  }

  std::sort(ports.begin(), ports.end(),
            [](const ComPortEntry& a, const ComPortEntry& b) { return a.number < b.number; });
  for (ComPortEntry& p : ports) {
    std::error_code ec;
    p.present = p.network || (!p.device.empty() && fs::exists(p.device, ec));
  }
  return ports;
}

std::vector<std::string> UnmappedSerialPorts(const std::vector<ComPortEntry>& mappings) {
  std::vector<std::string> unmapped;
  for (const DetectedPort& port : DetectSerialPorts()) {
    const bool mapped = std::any_of(mappings.begin(), mappings.end(),
                                    [&](const ComPortEntry& m) { return m.device == port.device; });
    if (!mapped) unmapped.push_back(port.device);
  }
  return unmapped;
}

}  // namespace host
