// What a simulated display is: its model, firmware text, screen, character
// tables, screen modes, update key and which of its answers it gives; and
// how each model answers and draws. The models' names, screens and line
// speeds are those of the shared table (models/displayModels.h); the rest is
// the simulator's own account of the displays, written from their behaviour
// and not from the driver's profiles, so that it checks the driver's bytes
// (tests/models/ holds the two accounts against each other).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace polesim {

using Bytes = std::vector<uint8_t>;

// In the order of the shared table's rows.
enum class Model { KR412, KR517, KRM412, KRM517, KR605, KT708, KN640, Normal };
constexpr int kModelCount = 8;

std::optional<Model> ParseModel(std::string_view name);
std::string_view ModelName(Model model);

// How the identification answer is laid out around the version text.
enum class IdLayout {
  VersionOnly,    // the version characters alone
  HeaderAndNul,   // 02 00 30 41, the version, 00
  UnitSeparator,  // 02 00 30 41 1F, the version, 00
};

// What a model does in its own way.
struct ModelBehaviour {
  int updateFamily = 0;  // the firmware-update protocol: 0 none, 1 stream, 2 pages
  IdLayout idLayout = IdLayout::VersionOnly;
  bool codePagesAtOnce = false;  // sends the whole code-page list without waiting for acknowledgements
  bool doubleByteCells = false;  // keeps the two bytes of a double-byte character in two cells
};
const ModelBehaviour& BehaviourOf(Model model);

int UpdateFamily(Model model);
IdLayout IdentificationLayout(Model model);

// A character table as the display lists it: the byte that selects it
// (1B 74 index) and the code page it holds.
struct CodePageEntry {
  uint8_t index = 0;
  int codePage = 0;
};

// A screen mode. Its id is the raw byte that names it in the list answer and
// in the switch command 1D 49 10 01 id; the status answer carries 0x30 + id.
// 0 would end the list answer, and 0x30 + id must fit in a byte.
struct ScreenModeEntry {
  uint8_t id = 0;
  int rows = 0;
  int columns = 0;
};
constexpr int kMinModeId = 0x01;
constexpr int kMaxModeId = 0xFF - 0x30;

enum class Answer {
  Identification,   // 1D 49 04 and 1F 28 42 ...
  Probe,            // 1B EE
  CodePageList,     // 1D 49 70
  CodePageQuery,    // 1B EC
  ScreenModeList,   // 1D 49 10 00
  ScreenModeQuery,  // 1D 49 15 1F
  FirmwareUpdate,   // every answer of both update protocols
};
constexpr int kAnswerCount = 7;
std::optional<Answer> ParseAnswer(std::string_view name);
std::string_view AnswerName(Answer answer);

enum class ProbeReply { Ack, Silent, Flood };

// The speed of both update protocols once the display is in programming mode.
constexpr int kUpdateRate = 115200;
// The speeds a display can be set to.
bool IsLineSpeed(int baud);

constexpr int kMaxRows = 8;
constexpr int kMaxColumns = 128;
constexpr size_t kKeyLength = 10;
using UpdateKey = std::array<uint8_t, kKeyLength>;
// "POLEISPKEY": the key a display accepts unless configured otherwise.
extern const UpdateKey kDefaultUpdateKey;

struct Settings {
  Model model = Model::KR412;
  std::string firmware;  // the version text of the identification answer
  int rows = 2;
  int columns = 20;
  int graphicWidth = 0;   // dots; 0 = no graphic area
  int graphicHeight = 0;
  std::vector<CodePageEntry> codePages;
  std::vector<ScreenModeEntry> screenModes;
  uint8_t screenMode = 0;  // id of the current mode when screenModes is not empty
  // The line speed the display works at, bit/s: bytes sent at another
  // speed reach it as garbage. Both update protocols switch it to
  // kUpdateRate while the display is programmed.
  int baud = 9600;
  UpdateKey updateKey = kDefaultUpdateKey;
  ProbeReply probe = ProbeReply::Ack;
  int floodLength = 128;  // bytes sent for ProbeReply::Flood
  std::array<bool, kAnswerCount> answers{true, true, true, true, true, true, true};

  bool Answers(Answer a) const { return answers[static_cast<int>(a)]; }
};

// The factory settings of a model: its screen, graphic area and speed from
// the shared table, and its firmware text, tables and modes.
Settings DefaultSettings(Model model);

// "0:437,16:1252" (index decimal or 0xNN) -> entries. nullopt on bad text.
std::optional<std::vector<CodePageEntry>> ParseCodePages(std::string_view text);
std::string FormatCodePages(const std::vector<CodePageEntry>& pages);
// "1:3x32,2:4x32" -> entries with the id bytes 1, 2, ... (decimal or 0xNN,
// kMinModeId to kMaxModeId). nullopt on bad text or sizes beyond
// kMaxRows x kMaxColumns.
std::optional<std::vector<ScreenModeEntry>> ParseScreenModes(std::string_view text);
std::optional<uint8_t> ParseModeId(std::string_view text);
// 20 hex digits, spaces, ':' and '-' allowed between bytes.
std::optional<UpdateKey> ParseKey(std::string_view text);
std::string FormatKey(const UpdateKey& key);

}  // namespace polesim
