// Setup and Delete over CDeviceRegistry, with the texts each outcome shows.
// No Qt here: the command line runs on machines without a display server.
#include "deviceSetup.h"

#include <string>
#include <utility>

#include "displayModels.h"
#include "sys/text.h"

namespace polecfg {

using namespace host;

namespace {

constexpr char16_t kDescriptionStart[] = u"VORNE LineDisplay OPOS Service Object, ";
constexpr char16_t kUnnamedDevice[] = u"Please enter a device name.";
constexpr char16_t kBackslashInName[] =
    u"A device name cannot hold a backslash (\\): it separates the keys of the registry. Please enter another name.";
constexpr char16_t kNeedRights[] = u"Run POLECFG with the rights to write the machine registry.";

struct ModelTexts {
  std::u16string rows, columns, maximumX, maximumY;
};

// The model's row of the shared table, compared as typed, with case; null
// for a name that is no model there.
const models::DisplayModel* ModelOf(std::u16string_view model) {
  return models::FindDisplayModel(Utf16ToUtf8(model));
}

// A number as the entry writes it; 0 (no graphic area) as an empty text.
std::u16string EntryNumber(int value) { return value > 0 ? Utf8ToUtf16(std::to_string(value)) : std::u16string(); }

// A model whose size the driver takes from the entry gets its own; every
// other model takes the 2 x 20 row, without a graphic size.
ModelTexts TextsOf(std::u16string_view model) {
  const models::DisplayModel* row = ModelOf(model);
  if (!row || !row->sizeFromEntry) return {u"2", u"20", u"", u""};
  return {EntryNumber(row->rows), EntryNumber(row->columns), EntryNumber(row->graphicWidth),
          EntryNumber(row->graphicHeight)};
}

// A name that is empty (or only separators) addresses the LineDisplay key
// itself: Setup would write into it and Delete remove it.
bool Unnamed(std::u16string_view deviceName) { return deviceName.find_first_not_of(u'\\') == std::u16string::npos; }

Outcome Shown(std::u16string message, std::u16string_view caption, bool succeeded, LONG result) {
  return Outcome{result, succeeded, false, std::move(message), caption};
}

Outcome RefusedUnnamed(std::u16string_view caption) {
  return Outcome{ERROR_SUCCESS, false, true, kUnnamedDevice, caption};
}

// "a\b" would write the entry as key b below a key a.
bool HoldsSeparator(std::u16string_view deviceName) { return deviceName.find(u'\\') != std::u16string_view::npos; }

// Under the code, why: the registry's own account or the code's meaning. A
// denied write with the registry's own detail means the program lacks the
// rights to write the machine registry; a key with subkeys gives the same
// code without detail and needs no such advice.
Outcome Failed(const CDeviceRegistry& registry, std::u16string_view failure, LONG code,
               std::u16string_view caption) {
  std::u16string text = std::u16string(failure) + Utf8ToUtf16(std::to_string(code));
  std::u16string reason = Utf8ToUtf16(registry.LastReason());
  if (!reason.empty()) {
    if (reason[0] >= u'a' && reason[0] <= u'z') reason[0] = static_cast<char16_t>(reason[0] - u'a' + u'A');
    text += u"\n\n" + reason;
  }
  if (code == ERROR_ACCESS_DENIED && !registry.LastDetail().empty()) text += std::u16string(u"\n\n") + kNeedRights;
  return Shown(std::move(text), caption, false, code);
}

}  // namespace

std::u16string_view PreselectedBaudRate(std::u16string_view model) {
  const models::DisplayModel* row = ModelOf(model);
  const std::u16string speed = row ? EntryNumber(row->baudRate) : std::u16string();
  for (std::u16string_view rate : kBaudRates)
    if (rate == speed) return rate;
  return kBaudRates[0];
}

std::vector<std::u16string> ListedDeviceNames(CDeviceRegistry& registry) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kLineDisplayKey, KEY_READ, &key) != ERROR_SUCCESS) return names;
  DWORD count = 0;
  const LONG rc = RegQueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return names;
  for (DWORD i = 0; i < count; ++i) {
    std::u16string name;
    if (registry.EnumDeviceKey(i, &name) == ERROR_SUCCESS) names.push_back(name);
  }
  return names;
}

std::vector<std::u16string> ListedPorts(CDeviceRegistry& registry) {
  std::vector<std::u16string> ports;
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_READ, &key) != ERROR_SUCCESS) return ports;
  DWORD count = 0;
  const LONG rc = RegQueryInfoKey(key, nullptr, nullptr, &count, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return ports;
  for (DWORD i = 0; i < count; ++i) {
    std::u16string port;
    registry.EnumSerialPort(i, &port);
    ports.push_back(port);
  }
  return ports;
}

Outcome SetupDevice(CDeviceRegistry& registry, const SetupRequest& request) {
  if (Unnamed(request.deviceName)) return RefusedUnnamed(kSetupCaption);
  if (HoldsSeparator(request.deviceName)) return Outcome{ERROR_SUCCESS, false, true, kBackslashInName, kSetupCaption};
  const std::u16string_view name = request.deviceName;
  LONG rc = registry.CreateDeviceKey(name);
  if (rc != ERROR_SUCCESS) return Failed(registry, u"Setup Error!\n Error Code: ", rc, kSetupCaption);

  ModelTexts sizes = TextsOf(request.model);
  if (!request.rows.empty()) sizes.rows = request.rows;
  if (!request.columns.empty()) sizes.columns = request.columns;
  const std::u16string description = kDescriptionStart + Utf8ToUtf16(kRightsNotice);
  const std::pair<const char*, std::u16string_view> values[] = {
      {"BaudRate", request.baudRate},
      {"BitLength", u"8"},
      {"Description", description},
      {"DeviceClass", u"LineDisplay"},
      {"DeviceColumns", sizes.columns},
      {"DeviceModel", request.model},
      {"DeviceName", name},
      {"DeviceRows", sizes.rows},
      {"HandShake", u"RTS/CTS"},
      {"MaximumX", sizes.maximumX},
      {"MaximumY", sizes.maximumY},
      {"OutputBuf", u"1024"},
      {"Parity", u"NO"},
      {"Port", request.port},
      {"RegFormatType", u"VORNE"},
      {"Service", u"POLEDRV.dll"},
      {"Stop", u"1"},
      {"Version", u"1.13"},
      {"Vid_Pid", u"067b_2303"},
      {"CodepageList", u"437,9320,850,860,863,865,866,852,775,737,852,1257"},
      {"CodepageCmdIndex", u"0,1,2,3,4,5,6,8,9,10,11,12"},
  };
  for (const auto& [valueName, text] : values) {
    rc = registry.SetDeviceValue(name, valueName, text);
    // The key opened and took its default value, so a value that still cannot
    // be written means the entry is incomplete: that is no "Setup OK".
    if (rc != ERROR_SUCCESS) return Failed(registry, u"Setup Error!\n Error Code: ", rc, kSetupCaption);
  }
  return Shown(u"Setup OK", kSetupCaption, true, ERROR_SUCCESS);
}

Outcome DeleteDevice(CDeviceRegistry& registry, std::u16string_view deviceName) {
  if (Unnamed(deviceName)) return RefusedUnnamed(kDeleteCaption);
  const LONG rc = registry.DeleteDeviceKey(deviceName);
  if (rc != ERROR_SUCCESS) return Failed(registry, u"Delete Erro!\n Error Code: ", rc, kDeleteCaption);
  return Shown(std::u16string(deviceName) + u" delete OK!", kDeleteCaption, true, ERROR_SUCCESS);
}

}  // namespace polecfg
