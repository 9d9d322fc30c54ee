// The models as the documents name them, against the one table the
// programs read (models/displayModels.h) and the setup dialog's list: the
// reference page, the simulator's page and help, POLECFG's page and help,
// and the README, whose table of supported models is held against the
// table and the service object's profiles and USB ids cell by cell.
// KR472, which the dialog lists, is a device name of the KR412: where a
// document explains it, it says so.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/deviceProfile.h"
#include "deviceSetup.h"
#include "displayModels.h"
#include "support/test_support.h"

namespace {

using Names = std::set<std::string>;

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(POLEDRV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a program of the build prints for its --help.
std::string HelpOf(const std::string& program) {
  const std::string command = testsupport::BuildDir() + "/bin/" + program + " --help";
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    pclose(out);
  }
  return text;
}

// The text from the first `from` on up to the next `to` after it; empty
// when from is not there.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

// The text with each run of blanks and line ends as one blank, as a reader
// sees a wrapped sentence.
std::string Flat(const std::string& text) {
  static const std::regex blanks(R"(\s+)");
  return std::regex_replace(text, blanks, " ");
}

// Each text in `text` that `pattern` matches, once.
Names Matches(const std::string& text, const std::regex& pattern) {
  Names names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

Names ModelsIn(const std::string& text) {
  static const std::regex model(R"(\b(K[A-Z]{0,2}[0-9]{3}|Normal)\b)");
  return Matches(text, model);
}

Names TableModels() {
  Names names;
  for (const models::DisplayModel& model : models::kDisplayModels) names.insert(std::string(model.name));
  return names;
}

Names DialogModels() {
  Names names;
  for (std::u16string_view model : polecfg::kModels) names.insert(std::string(model.begin(), model.end()));
  return names;
}

TEST(DocumentedModels, TheReferencePageListsTheTablesModels) {
  const std::string section = Between(Read("docs/poledrv.7"), ".SH MODELS", ".SH ");
  ASSERT_FALSE(section.empty());
  // The rows of the model list are its .B lines.
  std::string rows;
  static const std::regex row(R"((^|\n)\.B ([^\n]*))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
    rows += (*it)[2].str() + "\n";
  EXPECT_EQ(ModelsIn(rows), TableModels()) << rows;
}

TEST(DocumentedModels, TheSimulatorOffersTheTablesModels) {
  EXPECT_EQ(ModelsIn(Between(Read("simulator/polesim.1"), ".BI \\-\\-model \" NAME\"\n", "\n")), TableModels());
  const std::string help = HelpOf("polesim");
  ASSERT_NE(help.find("--model NAME"), std::string::npos) << help;
  // The option's own line and its continuation, up to the next option.
  const std::string option = Between(help, "--model NAME", "\n  --");
  EXPECT_EQ(ModelsIn(Between(option, "", "a KR472")), TableModels()) << option;
}

Names CommandLineModels() {
  Names names;
  for (std::u16string_view model : polecfg::kCommandLineModels) names.insert(std::string(model.begin(), model.end()));
  return names;
}

// polecfg setup takes every model of the table but Normal (the driver's own
// fallback, which no display reports), and KR472, the dialog's device name.
TEST(DocumentedModels, PolecfgNamesTheModelsItTakes) {
  Names expected = TableModels();
  expected.erase("Normal");
  expected.insert("KR472");
  EXPECT_EQ(CommandLineModels(), expected);
  EXPECT_EQ(ModelsIn(Between(Read("setup_utility/polecfg.1"), "is one of", "(as")), CommandLineModels());
  EXPECT_EQ(ModelsIn(Between(HelpOf("polecfg"), "MODEL is one of", ";")), CommandLineModels());
}

TEST(DocumentedModels, TheReadmeNamesTheLists) {
  const std::string readme = Flat(Read("README.md"));
  EXPECT_EQ(ModelsIn(Between(readme, "`--model` takes every model the driver knows:", "(")), CommandLineModels());
  EXPECT_EQ(ModelsIn(Between(readme, "the dialog lists", ".")), DialogModels());
  EXPECT_EQ(ModelsIn(Between(readme, "The driver's models are", "(")), TableModels());
}

// The README's table of supported models, a row a model: its cells by
// column as printed, keyed by the model in the first cell.
std::map<std::string, std::vector<std::string>> ReadmeModelRows(std::string* problems) {
  const std::string section = Between(Read("README.md"), "\n## Supported models\n", "\n## ");
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| model ", 0) == 0) continue;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (cells.size() != 7) {
      *problems += "a row without its seven cells: " + line + "\n";
      continue;
    }
    if (!rows.emplace(cells[0], cells).second) *problems += "a model twice: " + cells[0] + "\n";
  }
  return rows;
}

std::string Dots(int width, int height) {
  return width == 0 ? "none" : std::to_string(width) + " × " + std::to_string(height);
}

// The USB ids written in a cell (`1f3c_0a11`), and those the service object
// finds a model by.
Names UsbIdsIn(const std::string& cell) {
  static const std::regex id(R"(\b[0-9a-f]{4}_[0-9a-f]{4}\b)");
  return Matches(cell, id);
}

Names UsbIdsOf(const std::string& model) {
  Names ids;
  for (const poledrv::UsbIdRow& row : poledrv::kUsbIdTable) {
    const std::u16string_view name(row.model), id(row.usbId);
    if (std::string(name.begin(), name.end()) == model) ids.insert(std::string(id.begin(), id.end()));
  }
  return ids;
}

TEST(DocumentedModels, TheReadmesTableIsTheModelTable) {
  std::string problems;
  const auto rows = ReadmeModelRows(&problems);
  EXPECT_EQ(problems, "");
  Names named;
  for (const auto& [name, cells] : rows) named.insert(name);
  ASSERT_EQ(named, TableModels()) << "the README's table names other models than models/displayModels.h";
  for (const models::DisplayModel& model : models::kDisplayModels) {
    const std::string name(model.name);
    SCOPED_TRACE(name);
    const std::vector<std::string>& cells = rows.at(name);
    // The screen: the size it starts with, and whether the entry sets it.
    const std::string screen = std::to_string(model.rows) + " × " + std::to_string(model.columns);
    EXPECT_EQ(cells[1], model.sizeFromEntry ? screen + ", set in the device entry" : screen);
    EXPECT_EQ(cells[2], Dots(model.graphicWidth, model.graphicHeight));
    EXPECT_EQ(cells[3], std::to_string(model.baudRate));
    // Found by USB id exactly where the service object's table has ids.
    const Names ids = UsbIdsOf(name);
    EXPECT_EQ(UsbIdsIn(cells[4]), ids) << cells[4];
    EXPECT_EQ(cells[4].rfind(ids.empty() ? "serial" : "serial or USB: ", 0), 0u) << cells[4];
    // Wide characters take two cells on the models whose profile says so.
    const std::u16string wide(model.name.begin(), model.name.end());
    EXPECT_EQ(cells[5].find("two cells a wide character") != std::string::npos,
              poledrv::ProfileFor(wide).dbcsCells)
        << cells[5];
    EXPECT_EQ(cells[6], "`polesim --model " + name + "`");
  }
}

// KR472 is in no table of models; each document that names it explains it
// as the device name it is.
TEST(DocumentedModels, KR472IsExplainedAsADeviceName) {
  ASSERT_EQ(TableModels().count("KR472"), 0u);
  for (const char* file : {"docs/poledrv.7", "setup_utility/polecfg.1", "simulator/polesim.1", "README.md"}) {
    SCOPED_TRACE(file);
    const std::string text = Flat(Read(file));
    ASSERT_NE(text.find("KR472"), std::string::npos);
    EXPECT_TRUE(text.find("KR472 is a device name") != std::string::npos ||
                text.find("named KR472") != std::string::npos);
  }
}

}  // namespace
