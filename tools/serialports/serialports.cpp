// serialports: lists, maps and unmaps COM names (to ttys or to serial ports
// on the network), and detects the machine's serial ports.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "poledrv_version.h"
#include "serial/serial_namespace.h"
#include "sys/program.h"

namespace {

constexpr const char* kUsage =
    "Usage: serialports COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  list                      every COM name: device, present or absent (network\n"
    "                            for a network port), USB id\n"
    "  map COM<n> DEVICE [--usb VVVV_PPPP [--instance NAME]] [--signals FILE]\n"
    "                            map COM<n> (1 to 255) to a tty device path\n"
    "  map COM<n> rfc2217://HOST:PORT | tcp://HOST:PORT\n"
    "                            map COM<n> to a serial port on the network: a\n"
    "                            serial server speaking RFC 2217 (such as ser2net\n"
    "                            with telnet(rfc2217)), or a raw TCP socket\n"
    "  unmap COM<n>              remove the mapping of COM<n>\n"
    "  scan [--sysfs DIR] [--dev DIR]\n"
    "                            detect serial ports (ttyS with a UART, ttyUSB,\n"
    "                            ttyACM) and give new ones a COM number; then list\n"
    "  --help                    this text\n"
    "  --version                 the version of POLEDRV\n"
    "\n"
    "The mappings live in the registry under\n"
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SerialPorts ($POLEDRV_REGISTRY).\n"
    "The sysfs root is $POLEDRV_SYSFS_ROOT, else /sys.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "serialports: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

void Print(const std::vector<host::ComPortEntry>& ports) {
  if (ports.empty()) {
    std::printf("no COM ports mapped\n");
    return;
  }
  std::printf("%-7s %-8s %-32s %s\n", "NAME", "STATE", "DEVICE", "USB ID (INSTANCE)");
  for (const host::ComPortEntry& p : ports) {
    std::string name = "COM" + std::to_string(p.number);
    std::string usb = p.usbId.empty() ? "-" : p.usbId;
    if (!p.instance.empty()) usb += " (" + p.instance + ")";
    // Whether a network port's server answers shows only when it is opened.
    const char* state = p.network ? "network" : p.present ? "present" : "absent";
    std::printf("%-7s %-8s %-32s %s\n", name.c_str(), state,
                p.device.empty() ? "-" : p.device.c_str(), usb.c_str());
  }
}

// The failure with the registry's own reason (the hive's file and line, or
// the system error) when it gave one.
int Failed(const std::string& what, host::LONG rc) {
  std::fprintf(stderr, "serialports: %s: %s (error %d)\n", what.c_str(),
               host::RegErrorText(rc).c_str(), static_cast<int>(rc));
  return 1;
}

int Map(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return Usage("map needs COM<n> and a device path");
  int number = host::ParseComName(args[0]);
  if (number == 0) return Usage("not a COM name in COM1..COM255: " + std::string(args[0]));
  std::string_view device = args[1];
  std::string_view usbId, instance, signals;
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage("missing value after " + std::string(args[i]));
    if (args[i] == "--usb") usbId = args[i + 1];
    else if (args[i] == "--instance") instance = args[i + 1];
    else if (args[i] == "--signals") signals = args[i + 1];
    else return Usage("unknown option " + std::string(args[i]));
  }
  if (!instance.empty() && usbId.empty()) return Usage("--instance needs --usb");
  // A SCHEME:// other than the two would be mapped as a tty path, which
  // the claim would later call missing.
  if (const std::string problem = host::NetworkDeviceProblem(device); !problem.empty()) {
    return Usage("not a network port address: " + std::string(device) + ": " + problem);
  }
  // Its lines come from its server.
  if (host::IsNetworkDevice(device) && (!usbId.empty() || !signals.empty())) {
    return Usage("a network port takes no --usb, --instance or --signals");
  }
  host::LONG rc = host::MapComPort(number, device, usbId, instance, signals);
  if (rc == host::ERROR_INVALID_PARAMETER) {
    return Usage("invalid mapping (USB id must read vvvv_pppp in hex; no backslash in the instance)");
  }
  if (rc != host::ERROR_SUCCESS) return Failed("cannot map COM" + std::to_string(number), rc);
  std::printf("COM%d -> %s\n", number, std::string(device).c_str());
  return 0;
}

int Unmap(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return Usage("unmap needs exactly one COM<n>");
  int number = host::ParseComName(args[0]);
  if (number == 0) return Usage("not a COM name in COM1..COM255: " + std::string(args[0]));
  host::LONG rc = host::UnmapComPort(number);
  if (rc == host::ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "serialports: COM%d is not mapped\n", number);
    return 1;
  }
  if (rc != host::ERROR_SUCCESS) return Failed("cannot unmap COM" + std::to_string(number), rc);
  return 0;
}

int Scan(const std::vector<std::string_view>& args) {
  std::string_view sysfs, dev;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage("missing value after " + std::string(args[i]));
    if (args[i] == "--sysfs") sysfs = args[i + 1];
    else if (args[i] == "--dev") dev = args[i + 1];
    else return Usage("unknown option " + std::string(args[i]));
  }
  // A root that is not there would read as a machine without serial ports.
  for (const auto& [option, dir] : {std::pair{"--sysfs", sysfs}, std::pair{"--dev", dev}}) {
    struct stat st;
    if (dir.empty()) continue;
    const std::string path(dir);
    const int err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
      std::fprintf(stderr, "serialports: scan: cannot read %s %s: %s\n", option, path.c_str(), std::strerror(err));
      return 1;
    }
  }
  std::string error;
  std::vector<host::ComPortEntry> ports = host::ScanSerialPorts(sysfs, dev, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "serialports: scan: %s\n", error.c_str());
    return 1;
  }
  Print(ports);
  return 0;
}

int List() {
  std::vector<host::ComPortEntry> ports;
  host::LONG rc = host::ReadComPorts(&ports);
  if (rc != host::ERROR_SUCCESS) return Failed("cannot list the COM ports", rc);
  Print(ports);
  // The list is what the last scan wrote; the package's udev rule scans
  // when a USB serial device comes or goes, but not where it is missing.
  const std::vector<std::string> unmapped = host::UnmappedSerialPorts(ports);
  if (!unmapped.empty()) {
    std::string devices;
    for (const std::string& d : unmapped) devices += (devices.empty() ? "" : ", ") + d;
    std::fprintf(stderr,
                 "serialports: the list may be stale: %s %s no COM name yet: run `serialports scan` (as root)\n",
                 devices.c_str(), unmapped.size() == 1 ? "has" : "have");
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string_view command = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs(POLEDRV_VERSION_LINE("serialports"), stdout);
    return 0;
  }
  if (command == "list") {
    if (!args.empty()) return Usage("list takes no arguments");
    return List();
  }
  if (command == "map") return Map(args);
  if (command == "unmap") return Unmap(args);
  if (command == "scan") return Scan(args);
  return Usage("unknown command " + std::string(command));
}

}  // namespace

int main(int argc, char** argv) {
  return host::RunProgram("serialports", [&] { return Run(argc, argv); });
}
