// reg import against every outcome of Windows' own reg import that a peer's
// test suite records: reg_import_cases.txt holds each file, Windows' exit
// status and the values and keys there are (or are not) afterwards, and says
// which of our modes reproduces it (see the table's opening comment). Each
// suite runs its cases in order in one private registry, once in the
// encodings recorded and once with every file in the other one (ANSI for
// UTF-16, UTF-16 for ANSI), and ends with the count of cases that match.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "registry/regfile.h"
#include "sys/text.h"
#include "platform/registry/test_support.h"

namespace {

using namespace host;
using regtest::ReadFile;

enum class Encoding { kAnsi, kUtf16, kUtf16NoBom };
enum class Mode { kSame, kSkips, kOlder };

struct Check {
  enum Kind { kValue, kNoValue, kKey, kNoKey } kind;
  std::string key, name;
  DWORD type = 0;
  std::vector<uint8_t> data;
  int line = 0;
};

// One entry of a suite: an import, or a change made directly.
struct Item {
  enum Kind { kImport, kDeleteTree, kDeleteKey, kDeleteValue } kind = kImport;
  int line = 0;
  // kImport
  int number = 0;
  Encoding encoding = Encoding::kAnsi;
  bool encodingOnly = false;
  int windowsStatus = 0;
  Mode mode = Mode::kSame;
  std::string text;
  std::vector<Check> checks;
  // the deletes
  std::string key, name;
};

struct Suite {
  std::string name;
  std::vector<Item> items;
};

// Reads the table; on a fault fills *error with the line and what is wrong.
class TableReader {
 public:
  bool Read(const std::string& path, std::vector<Suite>* suites, std::string* error) {
    std::ifstream in(path);
    if (!in) return Fail(error, "cannot read " + path);
    std::string raw;
    while (std::getline(in, raw)) {
      ++line_;
      std::istringstream words(raw);
      std::string word;
      if (!(words >> word) || word[0] == '#') continue;
      rest_ = raw.substr(raw.find(word) + word.size());
      if (word == "suite") {
        suites->push_back({Word(), {}});
      } else if (suites->empty()) {
        return Fail(error, "'" + word + "' before the first suite");
      } else if (word == "case") {
        if (!Case(&suites->back())) return Fail(error, what_);
      } else if (word[0] == '"') {
        rest_ = raw;
        std::string text;
        if (suites->back().items.empty() || suites->back().items.back().kind != Item::kImport ||
            !Quoted(&text) || !AtEnd())
          return Fail(error, "a file's line outside of a case, or not one quoted text: " + what_);
        suites->back().items.back().text += text;
      } else if (word == "value" || word == "novalue" || word == "key" || word == "nokey") {
        if (suites->back().items.empty() || suites->back().items.back().kind != Item::kImport)
          return Fail(error, "a check outside of a case");
        if (!CheckLine(word, &suites->back().items.back())) return Fail(error, what_);
      } else if (word == "delete-tree" || word == "delete-key" || word == "delete-value") {
        Item item;
        item.line = line_;
        item.kind = word == "delete-tree" ? Item::kDeleteTree
                    : word == "delete-key" ? Item::kDeleteKey
                                           : Item::kDeleteValue;
        if (!Quoted(&item.key) || (item.kind == Item::kDeleteValue && !Quoted(&item.name)) || !AtEnd())
          return Fail(error, what_);
        suites->back().items.push_back(std::move(item));
      } else {
        return Fail(error, "unknown entry '" + word + "'");
      }
    }
    return true;
  }

 private:
  bool Fail(std::string* error, const std::string& what) {
    *error = "reg_import_cases.txt:" + std::to_string(line_) + ": " + what;
    return false;
  }
  bool Bad(const std::string& what) {
    what_ = what;
    return false;
  }
  void Blanks() {
    while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t')) rest_.erase(0, 1);
  }
  std::string Word() {
    Blanks();
    size_t end = rest_.find_first_of(" \t");
    std::string word = rest_.substr(0, end);
    rest_.erase(0, end == std::string::npos ? rest_.size() : end);
    return word;
  }
  bool AtEnd() {
    Blanks();
    return rest_.empty() || Bad("unexpected '" + rest_ + "'");
  }
  // A quoted text with its escapes.
  bool Quoted(std::string* out) {
    Blanks();
    if (rest_.empty() || rest_[0] != '"') return Bad("expected a quoted text at '" + rest_ + "'");
    out->clear();
    size_t i = 1;
    for (; i < rest_.size() && rest_[i] != '"'; ++i) {
      char c = rest_[i];
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (++i >= rest_.size()) break;
      switch (rest_[i]) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '0': out->push_back('\0'); break;
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        case 'x': {
          if (i + 2 >= rest_.size()) return Bad("\\x needs two hex digits");
          out->push_back(static_cast<char>(std::stoi(rest_.substr(i + 1, 2), nullptr, 16)));
          i += 2;
          break;
        }
        default: return Bad(std::string("unknown escape \\") + rest_[i]);
      }
    }
    if (i >= rest_.size()) return Bad("unterminated quoted text");
    rest_.erase(0, i + 1);
    return true;
  }

  bool Case(Suite* suite) {
    Item item;
    item.line = line_;
    const std::string number = Word(), encoding = Word(), status = Word(), mode = Word(), only = Word();
    item.number = std::atoi(number.c_str());
    if (item.number != static_cast<int>(std::count_if(suite->items.begin(), suite->items.end(),
                                                      [](const Item& i) { return i.kind == Item::kImport; })) + 1)
      return Bad("case " + number + " is not the next number of its suite");
    if (encoding == "ansi") {
      item.encoding = Encoding::kAnsi;
    } else if (encoding == "utf16") {
      item.encoding = Encoding::kUtf16;
    } else if (encoding == "utf16-nobom") {
      item.encoding = Encoding::kUtf16NoBom;
    } else {
      return Bad("unknown encoding '" + encoding + "'");
    }
    if (status != "exit=0" && status != "exit=1") return Bad("expected exit=0 or exit=1, not '" + status + "'");
    item.windowsStatus = status == "exit=1";
    if (mode == "ours=same") {
      item.mode = Mode::kSame;
    } else if (mode == "ours=skips") {
      item.mode = Mode::kSkips;
    } else if (mode == "ours=older") {
      item.mode = Mode::kOlder;
    } else {
      return Bad("expected ours=same, ours=skips or ours=older, not '" + mode + "'");
    }
    if (only != "" && only != "only") return Bad("unexpected '" + only + "'");
    item.encodingOnly = only == "only";
    if (item.windowsStatus != 0 && item.mode != Mode::kSame) return Bad("a file Windows refuses is ours=same");
    suite->items.push_back(std::move(item));
    return AtEnd();
  }

  bool CheckLine(const std::string& word, Item* item) {
    Check check;
    check.line = line_;
    check.kind = word == "value" ? Check::kValue : word == "novalue" ? Check::kNoValue : word == "key" ? Check::kKey
                                                                                                       : Check::kNoKey;
    if (!Quoted(&check.key)) return false;
    if ((check.kind == Check::kValue || check.kind == Check::kNoValue) && !Quoted(&check.name)) return false;
    if (check.kind == Check::kValue) {
      static const std::vector<std::pair<std::string, DWORD>> kTypes = {
          {"REG_NONE", REG_NONE},   {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
          {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ}};
      const std::string type = Word();
      auto known = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& t) { return t.first == type; });
      if (known != kTypes.end()) {
        check.type = known->second;
      } else if (type.rfind("0x", 0) == 0 && type.size() > 2) {
        check.type = static_cast<DWORD>(std::stoul(type, nullptr, 16));
      } else {
        return Bad("unknown value type '" + type + "'");
      }
      const std::string form = Word();
      if (form == "text") {
        std::string text;
        if (!Quoted(&text)) return false;
        for (char16_t c : Utf8ToUtf16(text)) {
          check.data.push_back(static_cast<uint8_t>(c & 0xFF));
          check.data.push_back(static_cast<uint8_t>(c >> 8));
        }
      } else if (form == "bytes") {
        std::string list = Word();
        for (size_t pos = 0; pos < list.size(); pos += 3) {
          if (pos + 2 > list.size() || (pos + 2 < list.size() && list[pos + 2] != ','))
            return Bad("bytes are two hex digits each, separated by commas");
          check.data.push_back(static_cast<uint8_t>(std::stoi(list.substr(pos, 2), nullptr, 16)));
        }
      } else {
        return Bad("expected text \"...\" or bytes, not '" + form + "'");
      }
    }
    item->checks.push_back(std::move(check));
    return AtEnd();
  }

  int line_ = 0;
  std::string rest_, what_;
};

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : ",%02x", b);
    out += buf;
  }
  return out.empty() ? "(empty)" : out;
}

// The root and the path below it, with each run of backslashes one separator.
bool KeyOf(const std::string& path, HKEY* root, std::string* sub) {
  std::string collapsed;
  for (char c : path) {
    if (c != '\\' || collapsed.empty() || collapsed.back() != '\\') collapsed.push_back(c);
  }
  if (!collapsed.empty() && collapsed.back() == '\\') collapsed.pop_back();
  return SplitRootPath(collapsed, root, sub);
}

// What is wrong with the registry against the check; empty when nothing.
std::string Verify(const Check& check) {
  HKEY root;
  std::string sub;
  if (!KeyOf(check.key, &root, &sub)) return "bad key in the table: " + check.key;
  HKEY key = nullptr;
  LONG rc = RegOpenKey(root, sub, KEY_READ, &key);
  const std::string where = "line " + std::to_string(check.line) + ": ";
  switch (check.kind) {
    case Check::kKey:
      if (rc == ERROR_SUCCESS) break;
      return where + "key " + check.key + " is missing (" + std::to_string(rc) + ")";
    case Check::kNoKey:
      if (rc == ERROR_FILE_NOT_FOUND) break;
      return where + "key " + check.key + " should not be there (" + std::to_string(rc) + ")";
    case Check::kNoValue:
    case Check::kValue: {
      if (rc != ERROR_SUCCESS) {
        if (check.kind == Check::kNoValue && rc == ERROR_FILE_NOT_FOUND) break;
        return where + "key " + check.key + " cannot be opened (" + std::to_string(rc) + ")";
      }
      DWORD type = 0, size = 0;
      rc = RegQueryValue(key, check.name, &type, nullptr, &size);
      std::vector<uint8_t> data(size);
      if (rc == ERROR_SUCCESS && size > 0) rc = RegQueryValue(key, check.name, &type, data.data(), &size);
      RegCloseKey(key);
      key = nullptr;
      if (check.kind == Check::kNoValue) {
        if (rc == ERROR_FILE_NOT_FOUND) break;
        return where + "value \"" + check.name + "\" should not be there (type " + std::to_string(type) +
               ", " + Hex(data) + ")";
      }
      if (rc != ERROR_SUCCESS) return where + "value \"" + check.name + "\" is missing (" + std::to_string(rc) + ")";
      if (type == check.type && data == check.data) break;
      return where + "value \"" + check.name + "\" is type " + std::to_string(type) + ", " + Hex(data) +
             "; expected type " + std::to_string(check.type) + ", " + Hex(check.data);
    }
  }
  if (key != nullptr) RegCloseKey(key);
  return "";
}

std::string Encode(const std::string& text, Encoding encoding) {
  if (encoding == Encoding::kAnsi) return text;
  std::string out = encoding == Encoding::kUtf16 ? "\xFF\xFE" : "";
  for (char16_t c : Utf8ToUtf16(text)) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

const char* Name(Encoding encoding) {
  return encoding == Encoding::kAnsi ? "ANSI" : encoding == Encoding::kUtf16 ? "UTF-16" : "UTF-16 without BOM";
}

// Every suite of the table, read once.
const std::vector<Suite>& Table(std::string* error) {
  static std::string readError;
  static const std::vector<Suite> suites = [] {
    std::vector<Suite> read;
    if (!TableReader().Read(REG_IMPORT_CASES, &read, &readError)) read.clear();
    return read;
  }();
  *error = readError;
  return suites;
}

struct Run {
  const char* suite;
  bool otherEncoding;  // each file in the other encoding than the one recorded
};
void PrintTo(const Run& run, std::ostream* out) {
  *out << run.suite << (run.otherEncoding ? ", other encoding" : ", as recorded");
}

class RegImportCases : public regtest::TempRegistry, public ::testing::WithParamInterface<Run> {
 protected:
  // The hive's bytes; empty when there is none.
  std::string Stored() { return std::filesystem::exists(Hive()) ? ReadFile(Hive()) : ""; }

  // Imports the case's file in both modes; returns what differs from the
  // outcome the table gives, empty when nothing.
  std::vector<std::string> Import(const Item& c, Encoding encoding) {
    std::vector<std::string> wrong;
    const std::string f = File("case.reg", Encode(c.text, encoding));
    const std::string before = Stored();
    Result all = Reg({"import", f});
    const std::string afterAll = Stored();
    const int allStatus = c.mode == Mode::kSame ? c.windowsStatus : 1;
    if (all.status != allStatus)
      wrong.push_back("without --skip-bad-lines: status " + std::to_string(all.status) + ", expected " +
                      std::to_string(allStatus) + ": " + all.err);
    if (allStatus != 0 && afterAll != before) wrong.push_back("without --skip-bad-lines: a refused file changed the registry");
    if (c.mode == Mode::kSame) {
      for (const Check& check : c.checks)
        if (std::string what = Verify(check); !what.empty()) wrong.push_back(what);
    }

    // Where the file was refused whole, the state the checks describe comes
    // from --skip-bad-lines; where it was taken, the same file again changes
    // nothing.
    Result skip = Reg({"import", "--skip-bad-lines", f});
    const int skipStatus = c.mode == Mode::kSkips ? 1 : c.mode == Mode::kOlder ? 0 : c.windowsStatus;
    if (skip.status != skipStatus)
      wrong.push_back("with --skip-bad-lines: status " + std::to_string(skip.status) + ", expected " +
                      std::to_string(skipStatus) + ": " + skip.err);
    if (c.mode == Mode::kSkips && skip.err.find("(skipped)") == std::string::npos)
      wrong.push_back("with --skip-bad-lines: no line listed as skipped: " + skip.err);
    if ((c.mode != Mode::kSkips || c.windowsStatus != 0) && Stored() != afterAll)
      wrong.push_back("with --skip-bad-lines: the registry differs from the import without it");
    if (c.mode != Mode::kSame) {
      for (const Check& check : c.checks)
        if (std::string what = Verify(check); !what.empty()) wrong.push_back(what);
    }
    return wrong;
  }

  // Applies a change the table makes directly.
  std::string Change(const Item& item) {
    HKEY root;
    std::string sub;
    if (!KeyOf(item.key, &root, &sub)) return "bad key in the table: " + item.key;
    LONG rc = ERROR_SUCCESS;
    if (item.kind == Item::kDeleteTree) {
      rc = RegDeleteTree(root, sub);
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    } else if (item.kind == Item::kDeleteKey) {
      rc = RegDeleteKey(root, sub);
    } else {
      HKEY key = nullptr;
      rc = RegOpenKey(root, sub, KEY_WRITE, &key);
      if (rc == ERROR_SUCCESS) {
        rc = RegDeleteValue(key, item.name);
        RegCloseKey(key);
      }
    }
    return rc == ERROR_SUCCESS ? "" : "line " + std::to_string(item.line) + ": the change fails: " + RegErrorText(rc);
  }
};

TEST_P(RegImportCases, EachRecordedOutcomeMatches) {
  std::string error;
  const std::vector<Suite>& suites = Table(&error);
  ASSERT_TRUE(error.empty()) << error;
  auto suite = std::find_if(suites.begin(), suites.end(), [](const Suite& s) { return s.name == GetParam().suite; });
  ASSERT_NE(suite, suites.end()) << "no suite " << GetParam().suite << " in the table";

  int run = 0, matching = 0;
  for (const Item& item : suite->items) {
    if (item.kind != Item::kImport) {
      // A change that fails leaves the later cases to show what follows.
      const std::string what = Change(item);
      if (!what.empty()) ADD_FAILURE() << suite->name << ", " << what;
      continue;
    }
    Encoding encoding = item.encoding;
    if (GetParam().otherEncoding) {
      if (item.encodingOnly) continue;
      encoding = item.encoding == Encoding::kAnsi ? Encoding::kUtf16 : Encoding::kAnsi;
    }
    ++run;
    const std::vector<std::string> wrong = Import(item, encoding);
    if (wrong.empty()) {
      ++matching;
      continue;
    }
    std::string all;
    for (const std::string& w : wrong) all += "\n  " + w;
    ADD_FAILURE() << suite->name << " case " << item.number << " (" << Name(encoding) << ", table line "
                  << item.line << ") differs:" << all;
  }
  std::printf("%s, %s: %d of %d cases match\n", suite->name.c_str(),
              GetParam().otherEncoding ? "other encoding" : "as recorded", matching, run);
  EXPECT_GT(run, 0);
}

// The table holds every recorded case: 146 ANSI and 147 UTF-16 files, 18 of
// each with blanks around their parts, and 17 in the Windows 3.1 form.
TEST(RegImportCaseTable, HoldsEveryRecordedCase) {
  std::string error;
  const std::vector<Suite>& suites = Table(&error);
  ASSERT_TRUE(error.empty()) << error;
  std::vector<std::pair<std::string, int>> counts;
  for (const Suite& s : suites)
    counts.emplace_back(s.name, std::count_if(s.items.begin(), s.items.end(),
                                              [](const Item& i) { return i.kind == Item::kImport; }));
  const std::vector<std::pair<std::string, int>> recorded = {
      {"import", 146}, {"unicode_import", 147}, {"blanks", 18}, {"unicode_blanks", 18}, {"win31", 17}};
  EXPECT_EQ(counts, recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, RegImportCases,
    ::testing::Values(Run{"import", false}, Run{"import", true}, Run{"unicode_import", false},
                      Run{"unicode_import", true}, Run{"blanks", false}, Run{"blanks", true},
                      Run{"unicode_blanks", false}, Run{"unicode_blanks", true}, Run{"win31", false},
                      Run{"win31", true}),
    [](const ::testing::TestParamInfo<Run>& info) {
      std::string name = info.param.suite;
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      return name + (info.param.otherEncoding ? "_OtherEncoding" : "_AsRecorded");
    });

}  // namespace
