#include "serial/serial_namespace.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "serial/net_address.h"
#include "serial/serial_scan.h"
#include "sys/text.h"

namespace host {

namespace {

std::string ComKeyPath(int number) {
  return std::string(kSerialPortsKey) + "\\COM" + std::to_string(number);
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "vvvv_pppp" in any case -> lower case; false when the form is wrong.
bool NormaliseUsbId(std::string_view text, std::string* out) {
  if (text.size() != 9 || text[4] != '_') return false;
  std::string id(text);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4) continue;
    if (!IsHexDigit(id[i])) return false;
    id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
  }
  *out = id;
  return true;
}

bool DeviceExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool StartsWithLetters(std::string_view text, std::string_view prefix) {
  return SameText(text.substr(0, prefix.size()), prefix);
}

// A USB mapping counts only while the tty at its path is still the device
// the scan mapped: another adapter that took the freed tty name is not it.
// A tty the sysfs tree does not know (a pseudo-terminal, say) is taken by
// its path alone.
bool StillTheMappedDevice(const ComPortEntry& entry) {
  if (entry.usbId.empty()) return true;
  const size_t slash = entry.device.rfind('/');
  const std::string tty = slash == std::string::npos ? entry.device : entry.device.substr(slash + 1);
  DetectedPort now;
  if (!IdentifyTty(tty, SysfsRoot(), &now)) return true;
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string instance = lower(entry.instance);
  return lower(now.usbId) == lower(entry.usbId) &&
         (lower(now.instance) == instance || lower(now.instance + "&" + tty) == instance);
}

// Directory events that may change what the namespace says: devices coming
// and going in /dev and the sysfs tty class, mappings rewritten in the
// registry, links replaced beside a mapped device. Without inotify every
// question counts as a change.
//
// Device trees are watched for entries coming, going and moving only: on a
// busy machine /dev sees a write-close (of /dev/null, /dev/ptmx, a tty) many
// times a second, and each one taken as a change would rescan the ports on
// every look.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Files rewritten in place or given other rights count as well.
constexpr uint32_t kFileEvents = kEntryEvents | IN_CLOSE_WRITE | IN_ATTRIB;

class ChangeWatch {
 public:
  ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~ChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // False when the directory cannot be watched (then it never reports).
  // With `only`, events on other entries of the directory are not changes
  // (the directory of one device, shared with every other pseudo-terminal);
  // a directory watched twice reports what either watch asks for.
  bool Watch(const std::string& dir, uint32_t events = kFileEvents, const std::string& only = {}) {
    if (fd_ < 0 || dir.empty()) return false;
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), events | IN_MASK_ADD);
    if (wd < 0) return false;
    Filter& filter = filters_[wd];
    if (only.empty()) {
      filter.any = true;
    } else if (std::find(filter.names.begin(), filter.names.end(), only) == filter.names.end()) {
      filter.names.push_back(only);
    }
    return true;
  }
  // Whether anything happened since the last call; takes the events.
  bool Changed() {
    if (fd_ < 0) return true;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          any = any || Counts(*event);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: nothing more.
      return any;
    }
  }
  bool Working() const { return fd_ >= 0; }

 private:
  struct Filter {
    bool any = false;
    std::vector<std::string> names;
  };

  bool Counts(const inotify_event& event) const {
    // A queue that overflowed may have lost anything; an event without a
    // name is about the directory itself.
    if ((event.mask & IN_Q_OVERFLOW) || event.len == 0) return true;
    const auto found = filters_.find(event.wd);
    if (found == filters_.end() || found->second.any) return true;
    const std::string_view name(event.name);
    for (const std::string& only : found->second.names) {
      if (name == only) return true;
    }
    return false;
  }

  int fd_;
  std::map<int, Filter> filters_;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trees whose changes bring new or moved hardware ports.
void WatchDeviceTrees(ChangeWatch& watch, const std::string& sysfsRoot) {
  watch.Watch("/dev", kEntryEvents);
  watch.Watch(sysfsRoot + "/class/tty", kEntryEvents);
}

// "\Device\<tty name>": the device path below /dev with its slashes dropped
// ("/dev/ttyUSB0" -> ttyUSB0, "/dev/pts/3" -> pts3). A network port has no
// device node: it is named after its COM number.
std::string DeviceObjectName(const ComPortEntry& port) {
  if (port.network) return "\\Device\\NetCOM" + std::to_string(port.number);
  std::string name = port.device;
  constexpr std::string_view dev = "/dev/";
  if (name.compare(0, dev.size(), dev) == 0) {
    name.erase(0, dev.size());
  } else if (auto slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
  return "\\Device\\" + name;
}

std::string UsbKeyName(const std::string& usbId) {
  return "Vid_" + usbId.substr(0, 4) + "&Pid_" + usbId.substr(5, 4);
}

// Keeps the mappings of hardware ports current whenever someone looks at the
// computed keys, so that a device plugged in since the last look is listed.
// The sysfs tree is scanned again only when a device came or went (or the
// registry or sysfs tree is another one); without inotify at most once a
// second.
void ScanIfDue() {
  static std::mutex mutex;
  static std::string lastTree;
  static std::unique_ptr<ChangeWatch> watch;
  static std::chrono::steady_clock::time_point lastScan;
  const std::string sysfs = SysfsRoot();
  const std::string tree = RegistryDirectory() + '\n' + sysfs;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    if (tree != lastTree || !watch) {
      watch = std::make_unique<ChangeWatch>();
      WatchDeviceTrees(*watch, sysfs);
      lastTree = tree;
    } else if (watch->Working() ? !watch->Changed() : now - lastScan < std::chrono::seconds(1)) {
      return;
    }
    lastScan = now;
  }
  ScanSerialPorts();
}

void ProvideSerialComm(ComputedKey& root) {
  ScanIfDue();
  std::set<std::string> used;
  for (const ComPortEntry& port : ListComPorts()) {
    if (!port.present) continue;
    std::string name = DeviceObjectName(port);
    // Two COM names on one device stay two values.
    if (!used.insert(name).second) {
      name += "#COM" + std::to_string(port.number);
      used.insert(name);
    }
    root.SetString(name, "COM" + std::to_string(port.number));
  }
}

void ProvideUsbEnum(ComputedKey& root) {
  ScanIfDue();
  for (const ComPortEntry& port : ListComPorts()) {
    if (port.usbId.empty() || port.instance.empty()) continue;
    root.Subkey(UsbKeyName(port.usbId))
        .Subkey(port.instance)
        .Subkey("Device Parameters")
        .SetString("PortName", "COM" + std::to_string(port.number));
  }
}

// Computed keys exist in every process that loads the host layer.
const bool registered = (RegisterSerialComputedKeys(), true);

}  // namespace

bool IsNetworkDevice(std::string_view device) {
  return StartsWithLetters(device, "rfc2217://") || StartsWithLetters(device, "tcp://");
}

namespace {

// The text starts as an address does: a scheme (a letter, then letters,
// digits, '+', '-' or '.') and "://". No tty path looks like that.
size_t SchemeLength(std::string_view device) {
  const size_t end = device.find("://");
  if (end == std::string_view::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(device[0]))) return 0;
  for (size_t i = 1; i < end; ++i) {
    const auto c = static_cast<unsigned char>(device[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return end;
}

}  // namespace

std::string NetworkDeviceProblem(std::string_view device) {
  if (!IsNetworkDevice(device)) {
    const size_t scheme = SchemeLength(device);
    if (scheme == 0) return {};
    return "\"" + std::string(device.substr(0, scheme)) +
           "://\" names no kind of network port: a network port is rfc2217://HOST:PORT (a serial server with "
           "RFC 2217, such as ser2net) or tcp://HOST:PORT (a raw socket)";
  }
  NetAddress address;
  std::string why;
  return ParseNetAddress(device, &address, &why) ? std::string() : why;
}

LONG MapComPort(int number, std::string_view device, std::string_view usbId,
                std::string_view instance, std::string_view signalsFile) {
  if (number < kFirstComPort || number > kLastComPort || device.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!NetworkDeviceProblem(device).empty() ||
      (IsNetworkDevice(device) && (!usbId.empty() || !instance.empty() || !signalsFile.empty()))) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string id;
  if (!usbId.empty() && !NormaliseUsbId(usbId, &id)) return ERROR_INVALID_PARAMETER;
  if (!instance.empty() && (id.empty() || instance.find('\\') != std::string_view::npos)) {
    return ERROR_INVALID_PARAMETER;
  }
  ComPortEntry entry;
  entry.number = number;
  entry.device = device;
  entry.usbId = id;
  entry.instance = instance;
  entry.signalsFile = signalsFile;
  return StoreComPort(entry);
}

LONG StoreComPort(const ComPortEntry& entry) {
  HKEY key = nullptr;
  LONG rc = RegCreateKey(HKEY_LOCAL_MACHINE, ComKeyPath(entry.number), REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  const std::pair<const char*, const std::string*> values[] = {
      {"Device", &entry.device},
      {"UsbId", &entry.usbId},
      {"Instance", &entry.instance},
      {"Signals", &entry.signalsFile}};
  for (const auto& [name, text] : values) {
    // Device is always written (empty for a USB port whose path was reused);
    // the optional values are removed rather than left from an earlier mapping.
    if (text->empty() && std::string_view(name) != "Device") {
      LONG del = RegDeleteValue(key, name);
      if (del != ERROR_SUCCESS && del != ERROR_FILE_NOT_FOUND) rc = del;
    } else {
      std::vector<uint8_t> data = Utf8ToRegSz(*text);
      LONG set = RegSetValue(key, name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
      if (set != ERROR_SUCCESS) rc = set;
    }
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return rc;
}

LONG UnmapComPort(int number) {
  if (number < kFirstComPort || number > kLastComPort) return ERROR_FILE_NOT_FOUND;
  HKEY ports = nullptr;
  LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, kSerialPortsKey, KEY_ALL_ACCESS, &ports);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteTree(ports, "COM" + std::to_string(number));
  RegCloseKey(ports);
  return rc;
}

LONG LookupComPort(int number, ComPortEntry* entry) {
  if (number < kFirstComPort || number > kLastComPort) return ERROR_FILE_NOT_FOUND;
  HKEY key = nullptr;
  LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, ComKeyPath(number), KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  ComPortEntry found;
  found.number = number;
  RegGetString(key, "", "Device", &found.device);
  RegGetString(key, "", "UsbId", &found.usbId);
  RegGetString(key, "", "Instance", &found.instance);
  RegGetString(key, "", "Signals", &found.signalsFile);
  RegCloseKey(key);
  found.network = IsNetworkDevice(found.device);
  found.present = found.network || (DeviceExists(found.device) && StillTheMappedDevice(found));
  *entry = std::move(found);
  return ERROR_SUCCESS;
}

std::vector<ComPortEntry> ListComPorts() {
  std::vector<ComPortEntry> ports;
  ReadComPorts(&ports);
  return ports;
}

LONG ReadComPorts(std::vector<ComPortEntry>* out) {
  out->clear();
  std::vector<ComPortEntry>& ports = *out;
  HKEY key = nullptr;
  LONG opened = RegOpenKey(HKEY_LOCAL_MACHINE, kSerialPortsKey, KEY_READ, &key);
  if (opened != ERROR_SUCCESS) return opened == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : opened;
  std::vector<int> numbers;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    LONG rc = RegEnumKey(key, i, name, &length);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    // Only the plain spelling counts, so that one number is one key.
    int number = ParseComName(std::string_view(name, length));
    if (number != 0 && std::string_view(name, length).substr(3) == std::to_string(number)) {
      numbers.push_back(number);
    }
  }
  RegCloseKey(key);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int number : numbers) {
    ComPortEntry entry;
    if (LookupComPort(number, &entry) == ERROR_SUCCESS) ports.push_back(std::move(entry));
  }
  return ERROR_SUCCESS;
}

int FreeComPortNumber() {
  return LowestFreeNumber(ListComPorts());
}

int LowestFreeNumber(const std::vector<ComPortEntry>& ports) {
  std::vector<bool> taken(kLastComPort + 1, false);
  for (const ComPortEntry& port : ports) taken[port.number] = true;
  for (int n = kFirstComPort; n <= kLastComPort; ++n) {
    if (!taken[n]) return n;
  }
  return 0;
}

struct ComPortWatch::Changes : ChangeWatch {
  // The device node last seen at the mapped path; only compared while the
  // watch exists, since without it every answer is worked out afresh.
  struct stat node {};
};

ComPortWatch::ComPortWatch(int number) : number_(number), changes_(new (std::nothrow) Changes) {
  // Without the watch (no memory) every answer is worked out afresh.
  if (!changes_) return;
  try {
    WatchDeviceTrees(*changes_, SysfsRoot());
    changes_->Watch(RegistryDirectory());
  } catch (const std::exception&) {
    changes_.reset();
  }
}

ComPortWatch::~ComPortWatch() = default;

bool ComPortWatch::Present() {
  // Called from a monitor thread, which nothing may end: a failure to work
  // the answer out (no memory) keeps the last one.
  try {
    return Update();
  } catch (const std::exception&) {
    return present_;
  }
}

bool ComPortWatch::Update() {
  const bool changed = !changes_ || changes_->Changed();
  struct stat st {};
  const bool exists = !device_.empty() && ::stat(device_.c_str(), &st) == 0;
  if (known_ && !changed && exists == exists_ &&
      (!exists || (st.st_ino == changes_->node.st_ino && st.st_dev == changes_->node.st_dev &&
                   st.st_rdev == changes_->node.st_rdev))) {
    return present_;
  }
  // Something moved: the hardware mappings are brought up to date and the
  // port looked up again.
  ScanIfDue();
  ComPortEntry entry;
  present_ = LookupComPort(number_, &entry) == ERROR_SUCCESS && entry.present;
  network_ = present_ && entry.network;
  if (entry.device != device_) {
    device_ = entry.device;
    // Links beside the device (a replaced symlink) are changes too.
    if (!device_.empty() && changes_ && !entry.network) {
      changes_->Watch(DirectoryOf(device_), kEntryEvents, BaseNameOf(device_));
    }
  }
  struct stat node {};
  exists_ = !device_.empty() && ::stat(device_.c_str(), &node) == 0;
  if (changes_) changes_->node = node;
  known_ = true;
  return present_;
}

void RegisterSerialComputedKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComputedKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", ProvideSerialComm);
    RegisterComputedKey("SYSTEM\\CurrentControlSet\\Enum\\USB", ProvideUsbEnum);
  });
}

}  // namespace host
