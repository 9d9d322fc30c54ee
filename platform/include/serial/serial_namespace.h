// The COM namespace: which device each COM<n> name stands for, on Linux.
// Windows keeps its own; there only ComPortWatch and ParseComName exist,
// and the watch asks the system's SERIALCOMM.
//
// A COM name maps to a device under
//   HKLM\SYSTEM\CurrentControlSet\Control\SerialPorts\COM<n>
// with the values Device (path of the tty), UsbId ("vvvv_pppp", lower-case
// hex; USB ports only), Instance (the USB instance key name; USB ports only)
// and Signals (path of a small text file naming the modem signals that are on,
// e.g. "DSR CTS", for devices without a modem-status ioctl such as
// pseudo-terminals).
//
// From these mappings the namespace provides two computed registry keys, read
// through the ordinary registry calls:
//   HARDWARE\DEVICEMAP\SERIALCOMM   one value per port present now:
//                                   "\Device\<tty name>" = "COM<n>"
//   SYSTEM\CurrentControlSet\Enum\USB\Vid_vvvv&Pid_pppp\<Instance>\Device Parameters
//                                   PortName = "COM<n>" for every USB port ever
//                                   mapped, present or not
// A port is present while its Device path exists and, for a USB port the
// sysfs tree knows, the tty there is still the device the scan mapped.
//
// Device may also name a network port: "rfc2217://HOST:PORT" (a serial port
// served with Telnet COM port control, RFC 2217) or "tcp://HOST:PORT" (a
// raw socket, no line control). Such a port has no path to look at: it
// counts as present while it is mapped (SERIALCOMM lists it as
// "\Device\NetCOM<n>"), and whether its server answers shows when it is
// opened and while it is open.
//
// Hardware ports (ttyS with a real UART, ttyUSB, ttyACM) are detected from
// sysfs and keep their COM number across re-scans, unplugging and restarts;
// their mappings stay when the device leaves.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace host {

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 255;

// Key below HKEY_LOCAL_MACHINE that holds the COM<n> mappings.
inline constexpr std::string_view kSerialPortsKey = "SYSTEM\\CurrentControlSet\\Control\\SerialPorts";

struct ComPortEntry {
  int number = 0;           // the n of COM<n>
  std::string device;       // Device; empty for a USB port whose path went to another device
  std::string usbId;        // UsbId, "vvvv_pppp"; empty when not USB
  std::string instance;     // Instance; empty when not USB
  std::string signalsFile;  // Signals; empty when none
  bool network = false;     // Device names a network port
  bool present = false;     // the Device path exists now; always for a network port
};

// Whether a Device text names a network port (rfc2217:// or tcp://, in any
// case), well-formed or not.
bool IsNetworkDevice(std::string_view device);

// Maps COM<number> to a device, replacing any earlier mapping of that number.
// ERROR_INVALID_PARAMETER for a number outside 1..255, an empty device, a
// usbId that is not four hex digits, "_", four hex digits (stored lower-case),
// or an instance containing a backslash or given without a usbId, for a
// network device that is not "rfc2217://HOST:PORT" or "tcp://HOST:PORT" or
// a device of another SCHEME:// (NetworkDeviceProblem says why), and for a
// network device that comes with a usbId, instance or Signals file;
// otherwise the registry's result.
LONG MapComPort(int number, std::string_view device, std::string_view usbId = {},
                std::string_view instance = {}, std::string_view signalsFile = {});

// Removes the mapping of COM<number>. ERROR_FILE_NOT_FOUND when there is none.
LONG UnmapComPort(int number);

// The mapping of COM<number>. ERROR_FILE_NOT_FOUND when there is none.
LONG LookupComPort(int number, ComPortEntry* entry);

// Every mapping, by ascending number.
std::vector<ComPortEntry> ListComPorts();
// The same, with the registry's failure when the mappings cannot be read
// (RegLastError() tells why); no mappings at all is a success.
LONG ReadComPorts(std::vector<ComPortEntry>* ports);

// The lowest number in 1..255 that has no mapping; 0 when all are taken.
int FreeComPortNumber();

// Why a network Device text is not usable ("the port number is missing
// (HOST:PORT)", ...), also for a SCHEME:// that names no network port
// ("rfc2271://..."); empty when it is usable, or when it is a path.
std::string NetworkDeviceProblem(std::string_view device);

// "COM7", "com7" or "\\.\COM7" -> 7; 0 when the text is not a COM name with a
// number in 1..255.
int ParseComName(std::string_view name);

// Detects the ports and brings the mappings up to date: a device seen before
// (USB: same UsbId and Instance; otherwise: same Device) keeps its number and
// gets its current path, a new one gets the lowest free number. Mappings are
// never removed. Returns the mappings afterwards, like ListComPorts(). When
// the mappings could not be read or a mapping could not be stored, *error
// (if given) receives the first such failure with the registry's reason.
std::vector<ComPortEntry> ScanSerialPorts(std::string_view sysfsRoot = {},
                                          std::string_view devRoot = {},
                                          std::string* error = nullptr);

// Whether one COM port is present, as SERIALCOMM would list it, cheaply
// enough to be asked several times a second: between changes (devices
// coming and going, the registry rewritten, the device path replaced) an
// answer costs a stat of the device path and one read of an inotify queue;
// after one, the hardware mappings are rescanned and the port looked up.
// Without inotify every answer is worked out afresh. One thread at a time.
class ComPortWatch {
 public:
  explicit ComPortWatch(int number);
  ~ComPortWatch();
  ComPortWatch(const ComPortWatch&) = delete;
  ComPortWatch& operator=(const ComPortWatch&) = delete;

  bool Present();
  // The mapping last looked at names a network port: Present() then says
  // only that it is mapped, and the port answers for itself when opened.
  bool ThroughConnection() const { return network_; }

 private:
  bool Update();
  struct Changes;
  int number_;
  std::unique_ptr<Changes> changes_;
  bool known_ = false;
  bool present_ = false;
  bool network_ = false;
  std::string device_;
  bool exists_ = false;
};

// The serial ports found in sysfs (as ScanSerialPorts finds them, on
// SysfsRoot() and /dev) whose device no mapping names: ports plugged in
// since the last scan, which a scan would give a COM number. Their device
// paths, in the order found.
std::vector<std::string> UnmappedSerialPorts(const std::vector<ComPortEntry>& mappings);

// Registers the SERIALCOMM and Enum\USB providers with the registry. Done
// once per process when libposhost loads; calling it again does nothing.
// Reading either key first runs ScanSerialPorts() on SysfsRoot() and /dev
// when a device came or went since the last scan (or the registry directory
// or sysfs root is another one; without inotify at most once a second), so
// that a device plugged in since is listed. Tests that want only their own mappings point
// $POLEDRV_SYSFS_ROOT at an empty directory.
void RegisterSerialComputedKeys();

}  // namespace host
