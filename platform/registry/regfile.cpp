// Reading and writing .reg files: the bounded reader of a file's bytes, the
// parser of its text (both headers, the encodings, continuations, skipping
// the lines import cannot take) and the writer of the 5.00 form.
#include "registry/regfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "registry/regfile_sink.h"
#include "sys/codepage.h"
#include "sys/text.h"

namespace host {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The older header: the file's text and its string-typed hex data are in the
// system ANSI code page.
constexpr std::string_view kAnsiHeader = "REGEDIT4";
// The Windows 3.1 form: after this header, each line sets the default value
// of a key below HKEY_CLASSES_ROOT ("HKEY_CLASSES_ROOT\KEY = text"), its
// text in the ANSI code page like that of REGEDIT4.
constexpr std::string_view kWin31Header = "REGEDIT";
constexpr std::string_view kWin31Root = "HKEY_CLASSES_ROOT\\";
constexpr std::string_view kLongLm = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kLongCr = "HKEY_CLASSES_ROOT";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// What stands before a ';' comment. Only for text that cannot hold a ';' of
// its own (numbers, hex lists, "=-").
std::string_view CutComment(std::string_view s) { return TrimRight(s.substr(0, s.find(';'))); }

bool IsBlankOrComment(std::string_view trimmed) {
  return trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#';
}

// A section line up to its closing ']': the first ']' followed by nothing
// but blanks or a ';' comment. An earlier ']' belongs to the key name.
std::string_view WithoutSectionComment(std::string_view line) {
  for (size_t close = line.find(']'); close != std::string_view::npos;
       close = line.find(']', close + 1)) {
    std::string_view after = TrimLeft(line.substr(close + 1));
    if (after.empty() || after.front() == ';') return line.substr(0, close + 1);
  }
  return line;
}

// The first NUL, CR or LF in a name, none of which a line of a file holds
// as written, in words; what says whose name it is ("a key name").
std::string LineCharacterIn(std::string_view name, const char* what) {
  for (char c : name) {
    if (c == '\0') return std::string("NUL character in ") + what;
    if (c == '\r') return std::string("carriage return (CR) in ") + what;
    if (c == '\n') return std::string("line feed (LF) in ") + what;
  }
  return "";
}

}  // namespace

std::string KeyNameFault(std::string_view name) {
  if (name.size() > kMaxKeyNameLength) return "key name longer than " + std::to_string(kMaxKeyNameLength) + " bytes";
  if (std::string why = LineCharacterIn(name, "a key name"); !why.empty()) return why;
  // Written in a [KEY] line, such a ']' would close it (WithoutSectionComment),
  // and the rest of the name would read as a comment. Every other ']' is kept.
  for (size_t close = name.find(']'); close != std::string_view::npos; close = name.find(']', close + 1)) {
    const std::string_view after = TrimLeft(name.substr(close + 1));
    if (!after.empty() && after.front() == ';')
      return "']' followed by ';' in a key name (a [KEY] line of a registry file ends at such a ']')";
  }
  return "";
}

std::string ValueNameFault(std::string_view name) {
  if (name.size() > kMaxValueNameLength)
    return "value name longer than " + std::to_string(kMaxValueNameLength) + " bytes";
  return LineCharacterIn(name, "the value name");
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// Without a BOM, the header tells what an 8-bit file is: UTF-8 for 5.00, the
// ANSI code page for REGEDIT4.
enum class Encoding { kUtf8, kUtf16, kEightBit };

bool HasUtf16Bom(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

// What the file's bytes are. UTF-16LE needs its BOM, and its text as UTF-8
// goes to *text; 8-bit text (after a UTF-8 BOM, if any) is read where it
// lies. A file that looks like UTF-16 without the BOM (an ASCII character
// with a zero high byte first) is refused rather than read as 8-bit text.
// Returns what is wrong, or nothing.
std::string DecodeText(std::string_view bytes, std::string* text, Encoding* encoding) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (HasUtf16Bom(bytes)) {
    if (bytes.size() % 2 != 0) return "unsupported text encoding (UTF-16 with an odd number of bytes)";
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    *text = Utf16ToUtf8(wide);
    *encoding = Encoding::kUtf16;
    return "";
  }
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
    return "unsupported text encoding (use UTF-8 or UTF-16LE)";  // UTF-16BE is not a .reg encoding
  if (bytes.size() >= 2 && byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0)
    return "UTF-16 text without its byte-order mark (FF FE) is not read: save the file with it";
  *encoding = Encoding::kEightBit;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") *encoding = Encoding::kUtf8;
  return "";
}

// "64 MiB (67108864 bytes)", or the bytes alone for a size that is no whole
// number of MiB.
std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes % kMiB != 0) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes / kMiB) + " MiB (" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::string ValueDataTooLarge() {
  return "value data larger than " + SizeText(kMaxValueDataBytes) + ", the limit of a registry value";
}

namespace {

// The file's line on which byte number offset (from 0) lies: line ends
// counted as LF bytes, or as LF characters in UTF-16.
int LineAt(std::string_view bytes, size_t offset) {
  offset = std::min(offset, bytes.size());
  size_t ends = 0;
  if (HasUtf16Bom(bytes)) {
    for (size_t i = 2; i + 1 < offset; i += 2)
      if (bytes[i] == '\n' && bytes[i + 1] == 0) ++ends;
  } else {
    ends = static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(offset), '\n'));
  }
  return static_cast<int>(ends) + 1;
}

// For a file of more than limit bytes, of which bytes holds at least the
// first limit.
std::string FileTooLong(std::string_view source, std::string_view bytes, size_t limit) {
  return std::string(source) + ":" + std::to_string(LineAt(bytes, limit)) + ": the file goes on past " +
         SizeText(limit) + ", the limit of a registry file";
}

class Parser {
 public:
  Parser(std::string_view source, const RegFileOptions& options, RegFileSink& sink, RegFile* out, std::string* error)
      : source_(source), options_(options), sink_(sink), out_(out), error_(error) {}

  bool Run(std::string_view bytes) {
    Encoding encoding;
    if (!Start(bytes, true, &encoding)) return false;
    if (!out_->olderHeader.empty()) return true;  // nothing in it is imported
    if (ansi_ && encoding == Encoding::kEightBit) {
      std::u16string wide;
      if (!ConvertFromCodePage(options_.ansiCodePage, bytes, &wide))
        return Refuse(1, "the text cannot be read in the ANSI code page");
      converted_ = Utf16ToUtf8(wide);
      Rewind(converted_, lineNo_);
    }
    std::string_view raw;
    while (NextLine(&raw)) {
      std::string_view line = Trim(raw);
      if (IsBlankOrComment(line)) continue;
      const int lineNo = lineNo_;
      bool ok;
      if (win31_) {
        ok = Win31Line(raw, lineNo);
      } else if (line.front() == '[') {
        ok = keyOpen_ = Section(WithoutSectionComment(line), lineNo);
      } else if (line.front() == '"' || line.front() == '@') {
        ok = Value(line, lineNo);
      } else {
        ok = Fail(lineNo, "unexpected text: " + std::string(line.substr(0, 40)));
      }
      if (!ok && !Skip()) return false;
    }
    return true;
  }

  // Judges the header from the file's opening bytes; complete tells that no
  // more follow. A header line that the opening bytes cut off is refused only
  // when no header can begin like it.
  bool Opening(std::string_view bytes, bool complete) {
    // A UTF-16 character cut in two is left for the whole file.
    if (!complete && HasUtf16Bom(bytes) && bytes.size() % 2 != 0) bytes.remove_suffix(1);
    Encoding encoding;
    return Start(bytes, complete, &encoding);
  }

 private:
  // Decodes the text and reads the header; the lines after it follow.
  bool Start(std::string_view bytes, bool complete, Encoding* encoding) {
    complete_ = complete;
    if (std::string what = DecodeText(bytes, &converted_, encoding); !what.empty()) return Refuse(1, what);
    // 8-bit text is read where it lies; a UTF-16 file as its UTF-8 form.
    std::string_view text = bytes;
    if (*encoding == Encoding::kUtf16) {
      text = converted_;
    } else if (*encoding == Encoding::kUtf8) {
      text.remove_prefix(3);  // the BOM
    }
    Rewind(text, 0);
    return ReadHeader(*encoding);
  }

  // The lines of text, from the one after line number `after` on. Lines end
  // at LF; the text after the last LF is a line of its own, empty when the
  // text ends in LF.
  void Rewind(std::string_view text, int after) {
    text_ = text;
    next_ = 0;
    lineNo_ = 0;
    std::string_view skipped;
    while (lineNo_ < after && NextLine(&skipped)) {
    }
  }
  bool NextLine(std::string_view* line) {
    if (next_ > text_.size()) return false;
    size_t end = text_.find('\n', next_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(next_, end - next_);
    next_ = end + 1;
    ++lineNo_;
    return true;
  }
  // Whether another line follows the one read last.
  bool MoreLines() const { return next_ <= text_.size(); }
  // Whether the hex list that continues onto the next line ends with the
  // file instead: no line follows, or only the empty rest after the file's
  // final line end.
  bool EndsWithFile() const { return next_ >= text_.size(); }

  // The header names the format. A file from outside has it on its very
  // first line; a hive may have blank lines before it.
  bool ReadHeader(Encoding /*encoding*/) {
    const std::string expected = "not a registry file: expected \"" + std::string(kHeader) + "\" or \"" +
                                 std::string(kAnsiHeader) + "\"" +
                                 (options_.fromOutside ? " on its first line" : "");
    std::string_view raw;
    NextLine(&raw);  // there is always a first line, if empty
    if (!options_.fromOutside) {
      while (Trim(raw).empty()) {
        if (!NextLine(&raw)) return complete_ ? Refuse(1, expected) : true;  // only blanks so far
      }
    } else if (MoreLines() && Trim(raw).empty()) {
      return Refuse(1, expected);
    }
    const std::string_view line = Trim(raw);
    const int lineNo = lineNo_;
    const bool older = line.substr(0, 7) == "REGEDIT" && line != kAnsiHeader && line != kWin31Header;
    if (!complete_ && !MoreLines()) {
      // The opening bytes end inside the header line.
      const bool mayBeHeader = kHeader.substr(0, line.size()) == line ||
                               kAnsiHeader.substr(0, line.size()) == line || older;
      if (mayBeHeader) return true;
    }
    if (line == kHeader) return true;
    // A UTF-16 file may have either header, as an 8-bit one: with REGEDIT4
    // its text is read as UTF-16 and its string-typed hex data in the ANSI
    // code page.
    if (line == kAnsiHeader || line == kWin31Header) {
      const std::string form = line == kAnsiHeader ? "a REGEDIT4 (ANSI)" : "a Windows 3.1 (REGEDIT)";
      if (options_.ansiCodePage == 0)
        return Refuse(lineNo, form + " file is not read here: expected \"" + std::string(kHeader) + "\"");
      if (!IsCodePageSupported(options_.ansiCodePage))
        return Refuse(lineNo, form + " file: the system ANSI code page " +
                                  std::to_string(options_.ansiCodePage) + " is not supported");
      ansi_ = true;
      win31_ = line == kWin31Header;
      return true;
    }
    if (older && options_.skipBadLines) {
      out_->olderHeader = std::string(line);
      return true;
    }
    if (older)
      return Refuse(lineNo, "not a registry file: \"" + std::string(line.substr(0, 40)) +
                                "\" is the header of a format older than REGEDIT4, whose files are not imported; "
                                "expected \"" + std::string(kHeader) + "\" or \"" + std::string(kAnsiHeader) + "\"");
    return Refuse(lineNo, expected);
  }

  // A fault of one line: the caller refuses the file or skips the line.
  bool Fail(int line, const std::string& what) {
    problem_ = {line, what};
    return false;
  }
  bool Skip() {
    if (!options_.skipBadLines) return Refuse(problem_.line, problem_.what);
    out_->skipped.push_back(std::move(problem_));
    if (swallowed_.line > 0) {
      out_->skipped.push_back(std::move(swallowed_));
      swallowed_.line = 0;
    }
    return true;
  }
  // A fault of the whole file.
  bool Refuse(int line, const std::string& what) {
    *error_ = std::string(source_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool Section(std::string_view line, int lineNo) {
    if (line.back() != ']') return Fail(lineNo, "key section without closing ']'");
    std::string_view inner = line.substr(1, line.size() - 2);
    bool remove = false;
    if (!inner.empty() && inner.front() == '-') {
      remove = true;
      inner.remove_prefix(1);
    }
    size_t slash = inner.find('\\');
    std::string_view rootName = inner.substr(0, slash);
    HKEY root;
    if (EqualsNoCase(rootName, kLongLm) || EqualsNoCase(rootName, "HKLM")) {
      root = HKEY_LOCAL_MACHINE;
    } else if (EqualsNoCase(rootName, kLongCr) || EqualsNoCase(rootName, "HKCR")) {
      root = HKEY_CLASSES_ROOT;
    } else {
      return Fail(lineNo, "unsupported root key '" + std::string(rootName) +
                              "' (use HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT)");
    }
    if (!KeyNames(root, slash == std::string_view::npos ? "" : inner.substr(slash + 1), lineNo)) return false;
    if (remove && names_.empty()) return Fail(lineNo, "a root key cannot be deleted");
    sink_.Section(remove, root, names_, lineNo);
    return true;
  }

  // The key names of the path below root into names_.
  bool KeyNames(HKEY root, std::string_view path, int lineNo) {
    names_.clear();
    size_t depth = root == HKEY_CLASSES_ROOT ? 2 : 0;  // HKEY_CLASSES_ROOT is SOFTWARE\Classes
    size_t pos = 0;
    while (pos < path.size()) {
      size_t next = path.find('\\', pos);
      if (next == std::string_view::npos) next = path.size();
      std::string_view part = path.substr(pos, next - pos);
      pos = next + 1;
      // A run of backslashes separates two names as one does, and one at
      // the end closes the path.
      if (part.empty()) continue;
      // A stored hive is read as it was written; a file from outside may
      // bring no name that the calls refuse.
      if (part.size() > kMaxKeyNameLength || options_.fromOutside) {
        if (std::string why = KeyNameFault(part); !why.empty()) return Fail(lineNo, why);
      }
      if (++depth > kMaxKeyDepth)
        return Fail(lineNo, "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels");
      names_.push_back(part);
    }
    return true;
  }

  // A line of the Windows 3.1 form: "HKEY_CLASSES_ROOT\KEY", at the very
  // start of the line, in this case; the key path runs to the first blank.
  // Blanks after it are passed over, then an '=' and one blank after that;
  // the rest of the line, blanks at its end included, is the text of the
  // key's default value (empty when there is none).
  bool Win31Line(std::string_view line, int lineNo) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kWin31Root.size()) != kWin31Root)
      return Fail(lineNo, "a line of a Windows 3.1 (REGEDIT) file begins with \"" + std::string(kWin31Root) +
                              "\" in this case, not with: " + std::string(line.substr(0, 40)));
    std::string_view rest = line.substr(kWin31Root.size());
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    // A [KEY] line ends at a ']' that a ';' comment follows: such a key
    // would be written as another one.
    if (rest.substr(0, end).find("];") != std::string_view::npos)
      return Fail(lineNo, "a key name holding \"];\", which a [KEY] line cannot write");
    if (!KeyNames(HKEY_CLASSES_ROOT, rest.substr(0, end), lineNo)) return false;
    if (names_.empty()) return Fail(lineNo, "no key named below HKEY_CLASSES_ROOT");
    rest = TrimLeft(rest.substr(end));
    if (!rest.empty() && rest.front() == '=') {
      rest.remove_prefix(1);
      if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    }
    // UTF-16 has at most one unit a byte of UTF-8: only a long text needs
    // counting.
    if (rest.size() * 2 + 2 > kMaxValueDataBytes && Utf8ToRegSz(rest).size() > kMaxValueDataBytes)
      return Fail(lineNo, ValueDataTooLarge());
    sink_.Section(false, HKEY_CLASSES_ROOT, names_, lineNo);
    ParsedValue value;
    value.quoted = true;
    value.text = rest;
    value.line = lineNo;
    sink_.Value(value);
    return true;
  }

  // A quoted string starting at s[0] == '"'; *rest receives what follows it.
  bool Quoted(std::string_view s, int lineNo, std::string* text, std::string_view* rest) {
    text->clear();
    size_t i = 1;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= s.size()) return Fail(lineNo, "unterminated string");
        char e = s[++i];
        if (e != '\\' && e != '"') return Fail(lineNo, std::string("unknown escape \\") + e + " in string");
        text->push_back(e);
      } else {
        text->push_back(c);
      }
    }
    if (i >= s.size()) return Fail(lineNo, "unterminated string");
    *rest = s.substr(i + 1);
    return true;
  }

  bool Value(std::string_view line, int lineNo) {
    ParsedValue value;
    value.line = lineNo;
    name_.clear();
    data_.clear();
    std::string_view rest;
    if (line.front() == '@') {
      rest = line.substr(1);
    } else {
      // "" names the default value, as @ does.
      if (!Quoted(line, lineNo, &name_, &rest)) return false;
      if (name_.size() > kMaxValueNameLength || options_.fromOutside) {
        if (std::string why = ValueNameFault(name_); !why.empty()) return Fail(lineNo, why);
      }
    }
    value.name = name_;
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail(lineNo, "expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));
    // The size of the data as stored: ANSI text grows as it becomes UTF-16.
    size_t size = 0;
    if (!rest.empty() && rest.front() == '"') {
      std::string_view after;
      if (!Quoted(rest, lineNo, &text_value_, &after)) return false;
      after = TrimLeft(after);
      if (!after.empty() && after.front() != ';') return Fail(lineNo, "unexpected text after the string");
      value.type = REG_SZ;
      value.quoted = true;
      value.text = text_value_;
      // UTF-16 has at most one unit a byte of UTF-8: only a long text needs
      // counting.
      size = text_value_.size() * 2 + 2;
      if (size > kMaxValueDataBytes) size = Utf8ToRegSz(text_value_).size();
    } else if (rest.substr(0, 6) == "dword:") {
      if (!Dword(rest.substr(6), lineNo, &data_)) return false;
      value.type = REG_DWORD;
    } else if (rest.substr(0, 3) == "hex") {
      if (!HexValue(rest, lineNo, &value.type, &data_)) return false;
    } else if (CutComment(rest) == "-") {
      value.remove = true;
    } else {
      return Fail(lineNo, "unknown value data form");
    }
    if (!value.quoted) size = data_.size();
    if (size > kMaxValueDataBytes) return Fail(lineNo, ValueDataTooLarge());
    if (!keyOpen_) return Fail(lineNo, "value outside of a [key] section");
    value.data = &data_;
    sink_.Value(value);
    return true;
  }

  bool Dword(std::string_view text, int lineNo, std::vector<uint8_t>* data) {
    std::string_view digits = TrimLeft(CutComment(text));
    if (digits.empty() || digits.size() > 8) return Fail(lineNo, "dword needs 1 to 8 hex digits");
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return Fail(lineNo, "bad hex digit in dword");
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    *data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
             static_cast<uint8_t>(v >> 24)};
    return true;
  }

  // hex:LIST or hex(TYPE):LIST, starting at rest[0] == 'h'.
  bool HexValue(std::string_view rest, int lineNo, DWORD* type, std::vector<uint8_t>* data) {
    std::string_view list;
    if (rest.substr(0, 4) == "hex:") {
      *type = REG_BINARY;
      list = rest.substr(4);
    } else if (rest.substr(0, 4) == "hex(") {
      size_t close = rest.find("):");
      if (close == std::string_view::npos || close == 4 || close > 12)
        return Fail(lineNo, "bad hex(type): form");
      uint32_t t = 0;
      for (char c : rest.substr(4, close - 4)) {
        int d = HexDigit(c);
        if (d < 0) return Fail(lineNo, "bad hex digit in the value type");
        t = (t << 4) | static_cast<uint32_t>(d);
      }
      *type = t;
      list = rest.substr(close + 2);
    } else {
      return Fail(lineNo, "unknown value data form");
    }
    if (!HexList(list, lineNo, data)) return false;
    if (ansi_ && IsStringType(*type)) {
      AnsiString(*type, data);
    } else if (options_.terminateStrings && (*type == REG_EXPAND_SZ || *type == REG_MULTI_SZ)) {
      TerminateUtf16(data);
    }
    return true;
  }

  // Bytes "xx,xx,..." continued onto the following lines by a backslash,
  // which must follow a comma. A continuation passes over blank lines and
  // ';' comment lines and takes the next line after them (the end of the
  // file ends the list); when that line is not hex data (a '#' comment,
  // another value, a key) it goes with the broken value and is not read on
  // its own. A backslash right after a number breaks the value there, and
  // the next line is read on its own. Even a list broken earlier takes the
  // lines it continues onto. Leaves the last line taken as the one read last.
  bool HexList(std::string_view first, int valueLine, std::vector<uint8_t>* data) {
    std::string_view part = first;
    int at = valueLine;
    std::string failure;
    int failedAt = 0;
    auto fail = [&](int line, const std::string& what) {
      if (!failure.empty()) return;
      failedAt = line;
      failure = line == valueLine ? what
                                  : what + " (in the value of line " + std::to_string(valueLine) + ")";
    };
    for (;;) {
      std::string_view text = CutComment(TrimLeft(part));
      const bool continued = !text.empty() && text.back() == '\\';
      if (continued) {
        text = TrimRight(text.substr(0, text.size() - 1));
        // After a digit the next line would extend or join that number.
        if (!text.empty() && text.back() != ',') {
          fail(at, "continuation backslash after a hex number: it must follow a comma");
          break;
        }
      } else if (text.find('\\') != std::string_view::npos) {
        fail(at, "text after the continuation backslash");
      }
      if (failure.empty()) {
        bool tooLarge = false;
        if (std::string what = HexItems(text, data, &tooLarge); !what.empty()) {
          fail(tooLarge ? valueLine : at, what);
          data->clear();
        }
      }
      if (!continued) break;
      std::string_view following;
      while (following.empty() || following.front() == ';') {
        if (EndsWithFile()) break;
        std::string_view raw;
        NextLine(&raw);
        following = Trim(raw);
      }
      if (following.empty() || following.front() == ';') break;  // the file ended first
      if (HexDigit(following.front()) < 0) {
        fail(valueLine, "the hex list goes on to line " + std::to_string(lineNo_) + ", which is not hex data");
        swallowed_ = {lineNo_, "taken into the unfinished hex list of line " + std::to_string(valueLine)};
        break;
      }
      at = lineNo_;
      part = following;
    }
    if (failure.empty()) return true;
    return Fail(failedAt, failure);
  }

  // The comma-separated bytes of one line; a trailing comma is allowed.
  // Returns what is wrong, or nothing; data past kMaxValueDataBytes is wrong
  // and sets *tooLarge.
  static std::string HexItems(std::string_view text, std::vector<uint8_t>* data, bool* tooLarge) {
    size_t pos = 0;
    while (!text.empty()) {
      const size_t comma = text.find(',', pos);
      std::string_view item = Trim(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
      if (item.empty()) {
        if (comma == std::string_view::npos && pos > 0) break;
        return "empty item in hex list";
      }
      for (char c : item) {
        if (HexDigit(c) < 0) return "bad hex digit in hex list: '" + std::string(item.substr(0, 40)) + "'";
      }
      if (item.size() > 2) return "hex list item '" + std::string(item.substr(0, 40)) + "' is not one byte";
      if (data->size() == kMaxValueDataBytes) {
        *tooLarge = true;
        return ValueDataTooLarge();
      }
      int v = 0;
      for (char c : item) v = v * 16 + HexDigit(c);
      data->push_back(static_cast<uint8_t>(v));
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    return "";
  }

  // String-typed hex data of a REGEDIT4 file holds code-page bytes; it is
  // stored as UTF-16 like every other string.
  // (The code page was checked with the header.)
  void AnsiString(DWORD type, std::vector<uint8_t>* data) const {
    if (options_.terminateStrings && type != REG_SZ && !data->empty() && data->back() != 0) data->push_back(0);
    std::u16string wide;
    ConvertFromCodePage(options_.ansiCodePage,
                        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &wide);
    *data = Utf16LeBytes(wide);
  }

  // Adds the UTF-16 NUL that ends a string; an odd last byte is first made a
  // whole character. Empty data stays empty.
  static void TerminateUtf16(std::vector<uint8_t>* data) {
    const size_t n = data->size();
    if (n == 0 || (n % 2 == 0 && (*data)[n - 2] == 0 && (*data)[n - 1] == 0)) return;
    if (n % 2 != 0) data->push_back(0);
    data->push_back(0);
    data->push_back(0);
  }

  std::string_view source_;
  const RegFileOptions& options_;
  RegFileSink& sink_;
  RegFile* out_;
  std::string* error_;
  std::string converted_;  // the text when it is not the bytes themselves
  std::string_view text_;  // the lines
  size_t next_ = 0;        // where the next line starts; past the end: none
  int lineNo_ = 0;         // of the line read last
  bool ansi_ = false;
  bool win31_ = false;  // the Windows 3.1 form
  bool keyOpen_ = false;  // a [KEY] section was read and not refused since
  bool complete_ = true;  // the bytes hold the whole file
  RegFileSkip problem_;
  RegFileSkip swallowed_;  // a line taken into the broken value of problem_
  // Kept from one line to the next, so that reading a line allocates nothing.
  std::vector<std::string_view> names_;
  std::string name_, text_value_;
  std::vector<uint8_t> data_;
};

// The file as RegFile holds it.
class RegFileBuilder final : public RegFileSink {
 public:
  explicit RegFileBuilder(RegFile* out) : out_(out) {}
  void Section(bool remove, HKEY root, const std::vector<std::string_view>& names, int line) override {
    RegFileKey key;
    key.line = line;
    key.remove = remove;
    key.path = root == HKEY_CLASSES_ROOT ? kLongCr : kLongLm;
    for (std::string_view name : names) {
      key.path += '\\';
      key.path += name;
    }
    out_->keys.push_back(std::move(key));
  }
  void Value(const ParsedValue& parsed) override {
    RegFileValue value;
    value.name = std::string(parsed.name);
    value.remove = parsed.remove;
    value.type = parsed.type;
    value.data = parsed.quoted ? Utf8ToRegSz(parsed.text) : *parsed.data;
    value.line = parsed.line;
    out_->keys.back().values.push_back(std::move(value));
  }

 private:
  RegFile* out_;
};

}  // namespace

namespace {

void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// The text of REG_SZ data when the quoted form gives back exactly these bytes.
bool SzAsText(const std::vector<uint8_t>& data, std::string* text) {
  if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 2] != 0 || data.back() != 0)
    return false;
  std::u16string wide;
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    wide.push_back(c);
  }
  *text = Utf16ToUtf8(wide);
  return Utf8ToRegSz(*text) == data;
}

void AppendHex(std::string* out, size_t lineStart, const std::vector<uint8_t>& data) {
  static const char digits[] = "0123456789abcdef";
  size_t column = out->size() - lineStart;
  for (size_t i = 0; i < data.size(); ++i) {
    out->push_back(digits[data[i] >> 4]);
    out->push_back(digits[data[i] & 15]);
    column += 2;
    if (i + 1 < data.size()) {
      out->push_back(',');
      ++column;
      if (column > 76) {
        out->append("\\\n  ");
        column = 2;
      }
    }
  }
}

}  // namespace

bool ParseRegFileInto(std::string_view bytes, std::string_view source, RegFileSink& sink, RegFile* out,
                      std::string* error, const RegFileOptions& options) {
  out->source = std::string(source);
  out->skipped.clear();
  out->olderHeader.clear();
  if (bytes.size() > kMaxRegFileBytes) {
    *error = FileTooLong(source, bytes, kMaxRegFileBytes);
    return false;
  }
  Parser parser(source, options, sink, out, error);
  return parser.Run(bytes);
}

bool ParseRegFile(std::string_view bytes, std::string_view source, RegFile* out,
                  std::string* error, const RegFileOptions& options) {
  out->keys.clear();
  RegFileBuilder builder(out);
  return ParseRegFileInto(bytes, source, builder, out, error, options);
}

namespace {

// How much of a file is read before its header is judged: the header line
// is far shorter, so a file that is no .reg file is refused after this much.
constexpr size_t kOpeningBytes = 4096;
// Each read after the opening bytes.
constexpr size_t kReadStep = size_t{1} << 16;

}  // namespace

RegFileRead ReadRegFile(int fd, std::string_view source, const RegFileOptions& options,
                        std::string* bytes, std::string* error, size_t limit) {
  bytes->clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes->reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
  bool end = false;
  char buffer[kReadStep];
  // Appends up to want bytes; false on a read error.
  auto readMore = [&](size_t want) {
    ssize_t n;
    while ((n = ::read(fd, buffer, std::min(want, sizeof buffer))) < 0 && errno == EINTR) {
    }
    if (n < 0) {
      *error = "cannot read " + std::string(source) + ": " + std::strerror(errno);
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    end = n == 0;
    return true;
  };
  while (!end && bytes->size() < std::min(kOpeningBytes, limit + 1)) {
    if (!readMore(std::min(kOpeningBytes, limit + 1) - bytes->size())) return RegFileRead::kCannotRead;
  }
  RegFile ignored;
  RegFileBuilder none(&ignored);
  Parser opening(source, options, none, &ignored, error);
  if (!opening.Opening(*bytes, end)) {
    bytes->clear();
    return RegFileRead::kRefused;
  }
  while (!end && bytes->size() <= limit) {
    if (!readMore(std::min(kReadStep, limit + 1 - bytes->size()))) return RegFileRead::kCannotRead;
  }
  if (bytes->size() > limit) {
    *error = FileTooLong(source, *bytes, limit);
    bytes->clear();
    return RegFileRead::kRefused;
  }
  return RegFileRead::kOk;
}

std::string FormatRegFile(const RegFile& file) {
  std::string out(kHeader);
  out += "\n";
  for (const RegFileKey& key : file.keys) {
    out += "\n[";
    if (key.remove) out += '-';
    out += key.path;
    out += "]\n";
    for (const RegFileValue& v : key.values) {
      size_t lineStart = out.size();
      if (v.name.empty()) {
        out += '@';
      } else {
        AppendQuoted(&out, v.name);
      }
      out += '=';
      std::string text;
      if (v.remove) {
        out += '-';
      } else if (v.type == REG_SZ && SzAsText(v.data, &text)) {
        AppendQuoted(&out, text);
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                     (static_cast<uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
      } else {
        if (v.type == REG_BINARY) {
          out += "hex:";
        } else {
          char buf[24];
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          out += buf;
        }
        AppendHex(&out, lineStart, v.data);
      }
      out += '\n';
    }
  }
  return out;
}

std::string EncodeRegFileUtf16(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  std::u16string crlf;
  crlf.reserve(wide.size() + wide.size() / 16);
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == u'\n' && (i == 0 || wide[i - 1] != u'\r')) crlf.push_back(u'\r');
    crlf.push_back(wide[i]);
  }
  std::vector<uint8_t> bytes = Utf16LeBytes(crlf);
  std::string out = "\xFF\xFE";
  out.append(bytes.begin(), bytes.end());
  return out;
}

bool SplitRootPath(std::string_view path, HKEY* root, std::string* subKey) {
  size_t slash = path.find('\\');
  std::string_view name = path.substr(0, slash);
  if (EqualsNoCase(name, kLongLm) || EqualsNoCase(name, "HKLM")) {
    *root = HKEY_LOCAL_MACHINE;
  } else if (EqualsNoCase(name, kLongCr) || EqualsNoCase(name, "HKCR")) {
    *root = HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  *subKey = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
  return true;
}

}  // namespace host
