// The commands of polecfg: list the device entries, set one up, delete one.
// Messages go where a terminal user looks: the dialog's success message to
// standard output, its failure messages and usage errors to standard error.
#include "commandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "ansiText.h"
#include "deviceSetup.h"
#include "poledrv_version.h"
#include "registry/registry.h"
#include "serial/port_status.h"
#include "sys/codepage.h"
#include "sys/text.h"

namespace polecfg {

using namespace host;

namespace {


const char kHelp[] = R"(Usage: polecfg [--help | --version]
       polecfg [--view 32|64] list
       polecfg [--view 32|64] setup --name NAME [--model MODEL] [--port COMn] [--baud N]
                                    [--rows R --columns C]
       polecfg [--view 32|64] delete NAME

Without arguments polecfg shows its setup dialog, which creates, rewrites
and deletes the device entry of a line display under
HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\LineDisplay in the POLEDRV registry
($POLEDRV_REGISTRY, default /var/lib/poledrv/registry). With a command it
works on the terminal and needs no display:

  list      the device entries: name, model, port and baud rate
  setup     writes the device entry NAME as the dialog's Setup does (the
            same 21 values): MODEL is one of KR412 KRM412 KR472 KR517
            KRM517 KR605 KT708 KN640; N is 9600, 19200 or 115200
            (default: the model's rate, 19200 for KR605, 9600 otherwise);
            COMn names the port (`serialports list`; a port not there now
            is written with a warning); R and C, the rows and columns of
            a KT708 (default 3 and 32). For an entry that exists, what is
            not given stays as it is: `polecfg setup --name NAME --baud
            19200` corrects its rate
  delete    deletes the device entry NAME, as the dialog's Delete does
  -h, --help     show this help and end
  -v, --version  show the version and end

The outcome is the dialog's message: on standard output when it succeeded,
on standard error when not. Writing the machine registry needs root.

On 64-bit Windows, 32-bit and 64-bit programs each read the device entries
of their own registry view: polecfg lists, writes and deletes them in both
views, or in the one --view names, and says which view each line is about.

Exit status: 0 when the command succeeded, 1 when it failed, 2 for a bad
command line.
)";

int Usage(const std::string& message) {
  std::fprintf(stderr, "polecfg: %s\nTry 'polecfg --help'.\n", message.c_str());
  return 2;
}

int Report(const Outcome& outcome) {
  const std::string text = Utf16ToUtf8(outcome.message);
  std::fprintf(outcome.succeeded ? stdout : stderr, "%s\n", text.c_str());
  return outcome.succeeded ? 0 : 1;
}

// What a line is about where the system has several registry views: "the
// 32-bit registry view: "; nothing where it has one.
std::string ViewLead(RegistryView view) {
  const std::string name = RegistryViewName(view);
  return name.empty() ? std::string() : name + " registry view: ";
}

// Runs a Setup or a Delete in each view, the registry calls of the thread
// going through it, and reports each outcome with the view it is about.
// 0 when every one succeeded.
int InEachView(const std::vector<RegistryView>& views, const std::function<Outcome()>& command) {
  int status = 0;
  for (RegistryView view : views) {
    ScopedRegistryView in(view);
    Outcome outcome = command();
    outcome.message = Utf8ToUtf16(ViewLead(view)) + outcome.message;
    status = std::max(status, Report(outcome));
  }
  return status;
}

bool Contains(const std::vector<std::u16string>& list, std::u16string_view text) {
  for (const std::u16string& entry : list)
    if (entry == text) return true;
  return false;
}

// The dialog takes an entry of its list whole and cuts typed text to its
// buffer. The command line writes nothing other than it was given: a text
// the dialog would cut is refused.
bool FitsTheDialog(std::u16string_view text, const std::vector<std::u16string>& listed) {
  return Contains(listed, text) || CutToAnsiBuffer(text, GetACP(), kTypedTextBuffer) == text;
}

int ListView(RegistryView view) {
  ScopedRegistryView in(view);
  const std::string lead = ViewLead(view);
  CDeviceRegistry registry;
  HKEY key = nullptr;
  const LONG rc = RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "polecfg: %sno device entries (polecfg setup writes one)\n", lead.c_str());
    return 0;
  }
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "polecfg: %sthe registry cannot be read: %s\n", lead.c_str(), RegErrorText(rc).c_str());
    return 1;
  }
  RegCloseKey(key);
  const std::vector<std::u16string> names = ListedDeviceNames(registry);
  if (names.empty()) std::fprintf(stderr, "polecfg: %sno device entries (polecfg setup writes one)\n", lead.c_str());
  const std::string name = RegistryViewName(view);
  const std::string viewField = name.empty() ? std::string() : " view=" + name;
  for (const std::u16string& name16 : names) {
    const std::string path = std::string(kLineDisplayKey) + "\\" + Utf16ToUtf8(name16);
    std::string model, port, baud;
    RegGetString(HKEY_LOCAL_MACHINE, path, "DeviceModel", &model);
    RegGetString(HKEY_LOCAL_MACHINE, path, "Port", &port);
    RegGetString(HKEY_LOCAL_MACHINE, path, "BaudRate", &baud);
    auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::printf("%s model=%s port=%s baud=%s%s\n", Utf16ToUtf8(name16).c_str(), shown(model).c_str(),
                shown(port).c_str(), shown(baud).c_str(), viewField.c_str());
  }
  return 0;
}

int List(const std::vector<RegistryView>& views) {
  int status = 0;
  for (RegistryView view : views) status = std::max(status, ListView(view));
  return status;
}

// The models and rates as the messages list them.
template <size_t N>
std::string Listed(const std::u16string_view (&items)[N], const char* separator) {
  std::string text;
  for (std::u16string_view item : items) text += (text.empty() ? "" : separator) + Utf16ToUtf8(item);
  return text;
}

template <size_t N>
bool Among(std::u16string_view text, const std::u16string_view (&items)[N]) {
  for (std::u16string_view item : items)
    if (item == text) return true;
  return false;
}

// "COM" and a number from 1 to 255 without leading zeros: the service
// object takes the number after the first three characters, and the COM
// namespace has no other names.
bool IsComName(const std::string& port) {
  if (port.size() < 4 || port.size() > 6) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return false;
  if (port[3] == '0') return false;
  int number = 0;
  for (size_t i = 3; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return false;
    number = number * 10 + (port[i] - '0');
  }
  return number >= 1 && number <= 255;
}

// The largest screen the driver keeps a window of, for a size typed in.
constexpr int kMostRows = 8;
constexpr int kMostColumns = 64;

// A size typed on the command line: a whole number within 1..most.
bool IsSize(const std::string& text, int most) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoi(text) <= most;
}

// A value of the entry NAME as it is in the registry view given.
std::string EntryValueIn(RegistryView view, const std::string& name, const char* value) {
  ScopedRegistryView in(view);
  std::string text;
  RegGetString(HKEY_LOCAL_MACHINE, std::string(kLineDisplayKey) + "\\" + name, value, &text);
  return text;
}

int Setup(const std::vector<std::string>& args, const std::vector<RegistryView>& views) {
  std::string model, name, port, baud, rows, columns;
  bool haveName = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    std::string* target = option == "--model"     ? &model
                          : option == "--name"    ? &name
                          : option == "--port"    ? &port
                          : option == "--baud"    ? &baud
                          : option == "--rows"    ? &rows
                          : option == "--columns" ? &columns
                                                  : nullptr;
    if (!target) return Usage("setup: unknown argument: " + option);
    if (i + 1 >= args.size()) return Usage("setup: " + option + " needs a value");
    *target = args[++i];
    if (target == &name) haveName = true;
  }
  if (!haveName) return Usage("setup: --name NAME is missing");

  // What is not given is taken from the entry there is: an entry is
  // corrected with the one value that was wrong (`polecfg setup --name X
  // --baud 19200`). A new model gets its own rate.
  // With both registry views, the first one listed has the entry read.
  const auto EntryValue = [&](const std::string& entry, const char* value) {
    return EntryValueIn(views.front(), entry, value);
  };
  const bool existing = !name.empty() && !EntryValue(name, "DeviceModel").empty();
  const bool sameModel = model.empty() || (existing && model == EntryValue(name, "DeviceModel"));
  if (existing) {
    if (model.empty()) model = EntryValue(name, "DeviceModel");
    if (port.empty()) port = EntryValue(name, "Port");
    if (baud.empty() && sameModel) baud = EntryValue(name, "BaudRate");
  }
  if (model.empty()) return Usage("setup: --model MODEL is missing (one of " + Listed(kCommandLineModels, " ") + ")");
  if (port.empty()) return Usage("setup: --port COMn is missing");

  const std::u16string model16 = Utf8ToUtf16(model);
  if (!Among(model16, kCommandLineModels))
    return Usage("setup: unknown model " + model + " (one of " + Listed(kCommandLineModels, " ") + ")");
  const bool sizeOfItsOwn = model16 == u"KT708";
  if (existing && sameModel && sizeOfItsOwn) {
    if (rows.empty()) rows = EntryValue(name, "DeviceRows");
    if (columns.empty()) columns = EntryValue(name, "DeviceColumns");
  }
  if (!sizeOfItsOwn && (!rows.empty() || !columns.empty()))
    return Usage("setup: --rows and --columns are for the KT708, whose size the entry sets; the " + model +
                 "'s size is its model's");
  if (!rows.empty() && !IsSize(rows, kMostRows))
    return Usage("setup: --rows is 1 to " + std::to_string(kMostRows) + ", not " + rows);
  if (!columns.empty() && !IsSize(columns, kMostColumns))
    return Usage("setup: --columns is 1 to " + std::to_string(kMostColumns) + ", not " + columns);

  std::u16string baud16 = baud.empty() ? std::u16string(PreselectedBaudRate(model16)) : Utf8ToUtf16(baud);
  if (!Among(baud16, kCommandLineBaudRates))
    return Usage("setup: --baud is " + Listed(kCommandLineBaudRates, ", ") + ", not " + baud);

  if (!IsComName(port)) {
    std::string hint = "a COM name such as COM3";
    if (port.find('/') != std::string::npos)
      hint = "run `serialports scan`, then use the COM name `serialports list` shows for " + port;
    return Usage("setup: the port " + port + " is no COM name (COM1 to COM255): " + hint);
  }

  CDeviceRegistry registry;
  const std::u16string name16 = Utf8ToUtf16(name), port16 = Utf8ToUtf16(port);
  const std::vector<std::u16string> ports = ListedPorts(registry);
  if (!FitsTheDialog(name16, ListedDeviceNames(registry)))
    return Usage("setup: the name " + name + " is longer than a device name may be (19 bytes in the system's code page)");
  if (!FitsTheDialog(port16, ports))
    return Usage("setup: the port " + port + " is longer than a port name may be (19 bytes in the system's code page)");
  const SetupRequest request{model16, name16, port16, baud16, Utf8ToUtf16(rows), Utf8ToUtf16(columns)};
  const int status = InEachView(views, [&] { return SetupDevice(registry, request); });
  // Written all the same: a USB display's port appears when it is plugged in.
  if (status == 0 && !Contains(ports, port16)) {
    std::fprintf(stderr, "polecfg: warning: %s is not a port of this machine now: %s\n", port.c_str(),
                 host::ComNamesHint().c_str());
  }
  return status;
}

}  // namespace

bool WantsDialog(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  // Options of the window system (-platform offscreen, ...) go to the dialog.
  const std::string& first = args[0];
  const bool ours =
      first == "--help" || first == "-h" || first == "--version" || first == "-v" || first == "--view";
  return first.rfind("-", 0) == 0 && !ours;
}

int RunCommandLine(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  // The views a command works in: every one the system has, or the one named.
  std::vector<RegistryView> views = RegistryViews();
  if (!args.empty() && args[0] == "--view") {
    if (args.size() < 2) return Usage("--view needs 32 or 64");
    const RegistryView named = args[1] == "32" ? RegistryView::Bits32
                               : args[1] == "64" ? RegistryView::Bits64
                                                 : RegistryView::Own;
    if (named == RegistryView::Own) return Usage("--view is 32 or 64, not " + args[1]);
    if (std::find(views.begin(), views.end(), named) == views.end())
      return Usage("this system has no " + std::string(RegistryViewName(named)) + " registry view");
    views = {named};
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version" || command == "-v") {
    // The package's version, and the label the dialog shows, by which a
    // technician on the telephone tells this dialog from an older one.
    std::printf("%sthe setup dialog's label: %s\n", POLEDRV_VERSION_LINE("polecfg"), kVersionLabel);
    return 0;
  }
  if (command == "list") {
    if (args.size() != 1) return Usage("list takes no arguments");
    return List(views);
  }
  if (command == "setup") return Setup(args, views);
  if (command == "delete") {
    if (args.size() != 2) return Usage("delete takes one NAME");
    CDeviceRegistry registry;
    const std::u16string name = Utf8ToUtf16(args[1]);
    return InEachView(views, [&] { return DeleteDevice(registry, name); });
  }
  return Usage("unknown command: " + command);
}

}  // namespace polecfg
