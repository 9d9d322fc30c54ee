// The models as the documents name them, against the one table the
// programs read (models/displayModels.h) and the setup dialog's list: the
// reference page, the simulator's page and help, POLECFG's page and help,
// and the README. KR472, which the dialog lists, is a device name of the
// KR412: where a document explains it, it says so.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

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

Names ModelsIn(const std::string& text) {
  static const std::regex model(R"(\b(K[A-Z]{0,2}[0-9]{3}|Normal)\b)");
  Names names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), model); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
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
