// What POLECFG's Setup and Delete do, without a window: the model table,
// the values a device entry gets, and the message each outcome shows. The
// dialog and the command line (polecfg setup, polecfg delete) both run it,
// so that they write the same entry and say the same thing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deviceRegistry.h"

namespace polecfg {

inline constexpr char kRightsNotice[] = "Copyright (C) 2026 VORNE";
// The dialog's version label, which polecfg --version names too.
inline constexpr char kVersionLabel[] = "Verson 1.1.7";

// The models the dialog lists, in its order: five of the shared table
// (models/displayModels.h), whose rows give what an entry gets, and KR472,
// which the driver knows as a device name of the KR412 (its entry takes
// the 2 x 20 row).
inline constexpr std::u16string_view kModels[] = {u"KR412", u"KR472", u"KR517", u"KRM517", u"KR605", u"KN640"};
// The models polecfg setup takes: every model the service object knows.
inline constexpr std::u16string_view kCommandLineModels[] = {u"KR412",  u"KRM412", u"KR472", u"KR517",
                                                             u"KRM517", u"KR605",  u"KT708", u"KN640"};
// The baud rates in the order of the dialog's list.
inline constexpr std::u16string_view kBaudRates[] = {u"9600", u"19200"};
// The rates polecfg setup takes: the dialog's, and the firmware update's,
// at which a display may be found to answer.
inline constexpr std::u16string_view kCommandLineBaudRates[] = {u"9600", u"19200", u"115200"};

inline constexpr char16_t kSetupCaption[] = u"Setting Registry";
inline constexpr char16_t kDeleteCaption[] = u"Delete Registry";

// A typed name or port is read as ANSI text into a buffer of this many
// bytes, so it keeps at most 19 characters.
inline constexpr size_t kTypedTextBuffer = 20;

// The baud rate the dialog preselects when the model is chosen: the
// model's own line speed, 9600 for one without a row.
std::u16string_view PreselectedBaudRate(std::u16string_view model);

// The lists the dialog offers, in the registry's order: the device keys
// under the LineDisplay key (one that cannot be read is left out) and the
// ports of SERIALCOMM (one whose value cannot be read is listed empty).
// Empty when the key cannot be opened.
std::vector<std::u16string> ListedDeviceNames(CDeviceRegistry& registry);
std::vector<std::u16string> ListedPorts(CDeviceRegistry& registry);

// What one Setup or Delete ended with: the last registry result (0 when it
// succeeded or nothing was written), and the message with its caption.
struct Outcome {
  host::LONG result = host::ERROR_SUCCESS;
  bool succeeded = false;
  // Refused before the registry was touched (a name that names no device).
  bool refused = false;
  std::u16string message;
  std::u16string_view caption;
};

// What Setup writes for a device. rows and columns, when not empty, are
// written for a model whose size the driver takes from the entry in place
// of the model's own (polecfg setup --rows, --columns for the KT708).
struct SetupRequest {
  std::u16string model, deviceName, port, baudRate;
  std::u16string rows, columns;
};

// Creates or rewrites the device entry with its 21 values, in order; stops
// at the first value that cannot be written. A name that is empty or only
// separators, or that holds a backslash (which would make the entry a key
// below another), is refused before anything is written.
Outcome SetupDevice(CDeviceRegistry& registry, const SetupRequest& request);
// Deletes the device entry.
Outcome DeleteDevice(CDeviceRegistry& registry, std::u16string_view deviceName);

}  // namespace polecfg
