// The simulator's table of models and the factory settings it gives, and
// the readers and writers of the settings' texts.
#include "settings.h"

#include <cctype>
#include <charconv>
#include <iterator>

#include "displayModels.h"

namespace polesim {

const UpdateKey kDefaultUpdateKey = {'P', 'O', 'L', 'E', 'I', 'S', 'P', 'K', 'E', 'Y'};

namespace {

constexpr std::string_view kAnswerNames[kAnswerCount] = {
    "identification", "probe", "codepage-list", "codepage-query",
    "screenmode-list", "screenmode-query", "update"};

// The character tables of the small two-line displays.
const std::vector<CodePageEntry> kTwoLineTables = {
    {0, 437},  {1, 9320},  {2, 850},   {3, 860},   {4, 863},   {5, 865},   {16, 1252},
    {17, 866}, {18, 852},  {19, 858},  {47, 1253}, {49, 1255}, {51, 1257}, {52, 1258}};

// The wider set of the displays with double-byte and right-to-left tables.
const std::vector<CodePageEntry> kFullTables = {
    {0, 437},   {1, 9320},  {2, 850},   {3, 860},   {4, 863},   {5, 865},   {11, 851},
    {12, 853},  {13, 857},  {14, 737},  {16, 1252}, {17, 866},  {18, 852},  {19, 858},
    {21, 874},  {32, 720},  {33, 775},  {34, 855},  {35, 861},  {36, 862},  {37, 864},
    {38, 869},  {45, 1250}, {46, 1251}, {47, 1253}, {48, 1254}, {49, 1255}, {50, 1256},
    {51, 1257}, {52, 1258}, {241, 950}, {242, 936}, {243, 949}, {244, 932}};

const std::vector<CodePageEntry> kGraphicTables = {
    {0, 437},  {2, 850},  {16, 1252}, {17, 866},  {18, 852},  {19, 858},
    {46, 1251}, {241, 950}, {242, 936}, {243, 949}, {244, 932}};

const std::vector<CodePageEntry> kBasicTables = {
    {0, 437}, {2, 850}, {18, 852}, {19, 858}, {17, 866}, {16, 1252}};

// The modes of the displays that switch between screen sizes.
const std::vector<ScreenModeEntry> kThirtyTwoColumnModes = {{1, 3, 32}, {2, 4, 32}, {3, 2, 20}};
const std::vector<ScreenModeEntry> kThirtyColumnModes = {{1, 4, 30}, {2, 3, 30}, {3, 2, 20}};

// A model as it leaves the factory: its firmware text, its tables, its
// screen modes with the current one, and what it does in its own way.
struct ModelRow {
  Model model;
  std::string_view firmware;
  const std::vector<CodePageEntry>* codePages = nullptr;
  const std::vector<ScreenModeEntry>* screenModes = nullptr;  // null: none
  uint8_t screenMode = 0;
  ModelBehaviour behaviour{};
};

// One row a model, in the order of the Model enumeration.
constexpr ModelRow kModels[] = {
    {.model = Model::KR412, .firmware = "13100", .codePages = &kTwoLineTables},
    {.model = Model::KR517, .firmware = "226001", .codePages = &kFullTables, .behaviour = {.updateFamily = 1}},
    {.model = Model::KRM412, .firmware = "13100", .codePages = &kTwoLineTables},
    {.model = Model::KRM517,
     .firmware = "2.27.001",
     .codePages = &kFullTables,
     .behaviour = {.updateFamily = 2, .idLayout = IdLayout::HeaderAndNul}},
    {.model = Model::KR605,
     .firmware = "183000",
     .codePages = &kGraphicTables,
     .screenModes = &kThirtyTwoColumnModes,
     .screenMode = 2,
     .behaviour = {.updateFamily = 2, .codePagesAtOnce = true, .doubleByteCells = true}},
    {.model = Model::KT708,
     .firmware = "1.20.003",
     .codePages = &kGraphicTables,
     .screenModes = &kThirtyTwoColumnModes,
     .screenMode = 1,
     .behaviour = {.updateFamily = 2, .idLayout = IdLayout::UnitSeparator, .doubleByteCells = true}},
    {.model = Model::KN640,
     .firmware = "1.10.002",
     .codePages = &kGraphicTables,
     .screenModes = &kThirtyColumnModes,
     .screenMode = 1,
     .behaviour = {.updateFamily = 2, .idLayout = IdLayout::HeaderAndNul, .doubleByteCells = true}},
    {.model = Model::Normal, .firmware = "100", .codePages = &kBasicTables},
};
static_assert(std::size(kModels) == kModelCount && std::size(models::kDisplayModels) == kModelCount,
              "one row a model in both tables");
constexpr bool InModelOrder() {
  for (int i = 0; i < kModelCount; ++i)
    if (kModels[i].model != static_cast<Model>(i)) return false;
  return true;
}
static_assert(InModelOrder(), "the rows are found by their model's number");

const ModelRow& RowOf(Model model) { return kModels[static_cast<size_t>(model)]; }

// The shared table's row of a model: its name, screen and speed.
const models::DisplayModel& SharedRowOf(Model model) { return models::kDisplayModels[static_cast<size_t>(model)]; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(Trim(s.substr(start, at == std::string_view::npos ? at : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Decimal, or hexadecimal with 0x.
std::optional<long> ParseNumber(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Model> ParseModel(std::string_view name) {
  for (int i = 0; i < kModelCount; ++i)
    if (models::kDisplayModels[i].name == name) return static_cast<Model>(i);
  return std::nullopt;
}

std::string_view ModelName(Model model) {
  const auto i = static_cast<size_t>(model);
  return i < std::size(models::kDisplayModels) ? models::kDisplayModels[i].name : "?";
}

const ModelBehaviour& BehaviourOf(Model model) { return RowOf(model).behaviour; }

int UpdateFamily(Model model) { return BehaviourOf(model).updateFamily; }

IdLayout IdentificationLayout(Model model) { return BehaviourOf(model).idLayout; }

std::optional<Answer> ParseAnswer(std::string_view name) {
  for (int i = 0; i < kAnswerCount; ++i)
    if (kAnswerNames[i] == name) return static_cast<Answer>(i);
  return std::nullopt;
}

std::string_view AnswerName(Answer answer) { return kAnswerNames[static_cast<int>(answer)]; }

bool IsLineSpeed(int baud) {
  for (int speed : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
    if (baud == speed) return true;
  return false;
}

Settings DefaultSettings(Model model) {
  const ModelRow& row = RowOf(model);
  const models::DisplayModel& shared = SharedRowOf(model);
  Settings s;
  s.model = model;
  s.firmware = std::string(row.firmware);
  s.rows = shared.rows;
  s.columns = shared.columns;
  s.graphicWidth = shared.graphicWidth;
  s.graphicHeight = shared.graphicHeight;
  s.baud = shared.baudRate;
  s.codePages = *row.codePages;
  if (row.screenModes) s.screenModes = *row.screenModes;
  s.screenMode = row.screenMode;
  return s;
}

std::optional<std::vector<CodePageEntry>> ParseCodePages(std::string_view text) {
  std::vector<CodePageEntry> pages;
  if (Trim(text).empty()) return pages;
  for (auto item : Split(text, ',')) {
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto index = ParseNumber(Trim(item.substr(0, colon)));
    auto cp = ParseNumber(Trim(item.substr(colon + 1)));
    if (!index || !cp || *index < 0 || *index > 255 || *cp <= 0 || *cp > 99999)
      return std::nullopt;
    pages.push_back({static_cast<uint8_t>(*index), static_cast<int>(*cp)});
  }
  return pages;
}

std::string FormatCodePages(const std::vector<CodePageEntry>& pages) {
  std::string text;
  for (const auto& p : pages) {
    if (!text.empty()) text += ',';
    text += std::to_string(p.index) + ":" + std::to_string(p.codePage);
  }
  return text;
}

std::optional<uint8_t> ParseModeId(std::string_view text) {
  auto v = ParseNumber(Trim(text));
  if (v && *v >= kMinModeId && *v <= kMaxModeId) return static_cast<uint8_t>(*v);
  return std::nullopt;
}

std::optional<std::vector<ScreenModeEntry>> ParseScreenModes(std::string_view text) {
  std::vector<ScreenModeEntry> modes;
  if (Trim(text).empty()) return modes;
  for (auto item : Split(text, ',')) {
    size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto id = ParseModeId(item.substr(0, colon));
    auto size = Trim(item.substr(colon + 1));
    size_t x = size.find('x');
    if (!id || x == std::string_view::npos) return std::nullopt;
    auto rows = ParseNumber(size.substr(0, x));
    auto columns = ParseNumber(size.substr(x + 1));
    if (!rows || !columns || *rows < 1 || *rows > kMaxRows || *columns < 1 ||
        *columns > kMaxColumns)
      return std::nullopt;
    modes.push_back({*id, static_cast<int>(*rows), static_cast<int>(*columns)});
  }
  return modes;
}

std::optional<UpdateKey> ParseKey(std::string_view text) {
  UpdateKey key{};
  size_t n = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    int v = std::isxdigit(static_cast<unsigned char>(c))
                ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                               : (std::tolower(c) - 'a' + 10))
                : -1;
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      if (n == kKeyLength) return std::nullopt;
      key[n++] = static_cast<uint8_t>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0 || n != kKeyLength) return std::nullopt;
  return key;
}

std::string FormatKey(const UpdateKey& key) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : key) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace polesim
