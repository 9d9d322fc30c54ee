// The display models POLEDRV knows, as one table that the programs read:
// POLECFG takes the size a device entry gets and the baud rate it
// preselects from it, POLEPROBE the model whose screen modes it offers, and
// the simulator each model's screen, graphic area and line speed out of the
// box. It belongs to no component, so that any of them may include it.
//
// The service object keeps its own profiles (service_object/device/
// deviceProfile.cpp), and the simulator its own command behaviour
// (simulator/settings.cpp), each an independent account of a model: the
// test beside this table (tests/models/) holds both against it.
#pragma once

#include <string_view>

namespace models {

struct DisplayModel {
  // As the device entry's DeviceModel and polesim --model spell it.
  std::string_view name;
  // The screen it starts with, in characters, and its graphic area in dots
  // (0 x 0: none).
  int rows = 2;
  int columns = 20;
  int graphicWidth = 0;
  int graphicHeight = 0;
  // The line speed it works at out of the box.
  int baudRate = 9600;
  // The driver takes its size from the device entry (for the others its
  // profile fixes the size), so POLECFG writes the size there.
  bool sizeFromEntry = false;
  // POLEPROBE offers its screen modes.
  bool offersScreenModes = false;
};

// In the order of the simulator's Model enumeration.
inline constexpr DisplayModel kDisplayModels[] = {
    {.name = "KR412"},
    {.name = "KR517", .graphicWidth = 320, .graphicHeight = 32},
    {.name = "KRM412"},
    {.name = "KRM517", .graphicWidth = 320, .graphicHeight = 32},
    {.name = "KR605", .rows = 4, .columns = 32, .graphicWidth = 320, .graphicHeight = 64, .baudRate = 19200,
     .sizeFromEntry = true, .offersScreenModes = true},
    {.name = "KT708", .rows = 3, .columns = 32, .graphicWidth = 480, .graphicHeight = 120, .sizeFromEntry = true},
    {.name = "KN640", .rows = 4, .columns = 30, .graphicWidth = 360, .graphicHeight = 96, .sizeFromEntry = true},
    {.name = "Normal", .sizeFromEntry = true},
};

// The row of a model, compared with case as the driver compares it; null
// for a name that is no model.
constexpr const DisplayModel* FindDisplayModel(std::string_view name) {
  for (const DisplayModel& model : kDisplayModels)
    if (model.name == name) return &model;
  return nullptr;
}

}  // namespace models
