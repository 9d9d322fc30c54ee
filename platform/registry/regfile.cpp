#include "registry/regfile.h"

#include <cstdio>

#include "sys/codepage.h"
#include "sys/text.h"

namespace host {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// The older header: the file's text and its string-typed hex data are in the
// system ANSI code page.
constexpr std::string_view kAnsiHeader = "REGEDIT4";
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

// The file as UTF-8. UTF-16LE is recognised by its BOM or, without one, by
// the zero high byte of its first (ASCII) character.
bool DecodeText(std::string_view bytes, std::string* text, Encoding* encoding) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool bom16 = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  if (bom16 || (bytes.size() >= 2 && byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0)) {
    if (bytes.size() % 2 != 0) return false;
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = bom16 ? 2 : 0; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    *text = Utf16ToUtf8(wide);
    *encoding = Encoding::kUtf16;
    return true;
  }
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
    return false;  // UTF-16BE is not a .reg encoding
  *encoding = Encoding::kEightBit;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    *encoding = Encoding::kUtf8;
  }
  *text = std::string(bytes);
  return true;
}

class Parser {
 public:
  Parser(std::string_view source, const RegFileOptions& options, RegFile* out, std::string* error)
      : source_(source), options_(options), out_(out), error_(error) {}

  bool Run(std::string_view bytes) {
    Encoding encoding;
    if (!DecodeText(bytes, &text_, &encoding))
      return Refuse(1, "unsupported text encoding (use UTF-8 or UTF-16LE)");
    SplitLines();
    size_t header = 0;
    if (!ReadHeader(&header)) return false;
    if (ansi_ && encoding == Encoding::kEightBit) {
      std::u16string wide;
      if (!ConvertFromCodePage(options_.ansiCodePage, bytes, &wide))
        return Refuse(1, "the text cannot be read in the ANSI code page");
      text_ = Utf16ToUtf8(wide);
      SplitLines();
    }
    for (index_ = header + 1; index_ < lines_.size(); ++index_) {
      std::string_view line = Trim(lines_[index_]);
      if (IsBlankOrComment(line)) continue;
      const int lineNo = static_cast<int>(index_) + 1;
      bool ok;
      if (line.front() == '[') {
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

 private:
  void SplitLines() {
    lines_.clear();
    size_t start = 0;
    while (start <= text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string::npos) end = text_.size();
      lines_.push_back(std::string_view(text_).substr(start, end - start));
      start = end + 1;
    }
  }

  // The first line that is not blank names the format.
  bool ReadHeader(size_t* at) {
    const std::string expected =
        "not a registry file: expected \"" + std::string(kHeader) + "\" or \"" + std::string(kAnsiHeader) + "\"";
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i == lines_.size()) return Refuse(1, expected);
    const std::string_view line = Trim(lines_[i]);
    const int lineNo = static_cast<int>(i) + 1;
    if (line == kAnsiHeader) {
      if (options_.ansiCodePage == 0)
        return Refuse(lineNo, "a REGEDIT4 (ANSI) file is not read here: expected \"" + std::string(kHeader) + "\"");
      if (!IsCodePageSupported(options_.ansiCodePage))
        return Refuse(lineNo, "REGEDIT4 file: the system ANSI code page " +
                                  std::to_string(options_.ansiCodePage) + " is not supported");
      ansi_ = true;
    } else if (line != kHeader) {
      return Refuse(lineNo, expected);
    }
    *at = i;
    return true;
  }

  // A fault of one line: the caller refuses the file or skips the line.
  bool Fail(int line, const std::string& what) {
    problem_ = {line, what};
    return false;
  }
  bool Skip() {
    if (!options_.skipBadLines) return Refuse(problem_.line, problem_.what);
    out_->skipped.push_back(std::move(problem_));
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
    RegFileKey key;
    key.line = lineNo;
    if (!inner.empty() && inner.front() == '-') {
      key.remove = true;
      inner.remove_prefix(1);
    }
    size_t slash = inner.find('\\');
    std::string_view root = inner.substr(0, slash);
    if (EqualsNoCase(root, kLongLm) || EqualsNoCase(root, "HKLM")) {
      key.path = kLongLm;
    } else if (EqualsNoCase(root, kLongCr) || EqualsNoCase(root, "HKCR")) {
      key.path = kLongCr;
    } else {
      return Fail(lineNo, "unsupported root key '" + std::string(root) +
                              "' (use HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT)");
    }
    size_t depth = key.path == kLongCr ? 2 : 0;  // HKEY_CLASSES_ROOT is SOFTWARE\Classes
    if (slash != std::string_view::npos) {
      std::string_view rest = inner.substr(slash + 1);
      if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
      size_t pos = 0;
      while (pos <= rest.size()) {
        size_t next = rest.find('\\', pos);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view part = rest.substr(pos, next - pos);
        if (part.empty()) return Fail(lineNo, "empty key name in path");
        if (part.size() > kMaxKeyNameLength)
          return Fail(lineNo, "key name longer than " + std::to_string(kMaxKeyNameLength) + " bytes");
        if (++depth > kMaxKeyDepth)
          return Fail(lineNo, "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        key.path += '\\';
        key.path += part;
        pos = next + 1;
      }
    }
    if (key.remove && key.path.find('\\') == std::string::npos)
      return Fail(lineNo, "a root key cannot be deleted");
    out_->keys.push_back(std::move(key));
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
    RegFileValue value;
    value.line = lineNo;
    std::string_view rest;
    if (line.front() == '@') {
      rest = line.substr(1);
    } else {
      if (!Quoted(line, lineNo, &value.name, &rest)) return false;
      if (value.name.empty()) return Fail(lineNo, "empty value name (use @ for the default value)");
      if (value.name.size() > kMaxValueNameLength)
        return Fail(lineNo, "value name longer than " + std::to_string(kMaxValueNameLength) + " bytes");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail(lineNo, "expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      std::string_view after;
      if (!Quoted(rest, lineNo, &text, &after)) return false;
      after = TrimLeft(after);
      if (!after.empty() && after.front() != ';') return Fail(lineNo, "unexpected text after the string");
      value.type = REG_SZ;
      value.data = Utf8ToRegSz(text);
    } else if (rest.substr(0, 6) == "dword:") {
      if (!Dword(rest.substr(6), lineNo, &value.data)) return false;
      value.type = REG_DWORD;
    } else if (rest.substr(0, 3) == "hex") {
      if (!HexValue(rest, lineNo, &value)) return false;
    } else if (CutComment(rest) == "-") {
      value.remove = true;
    } else {
      return Fail(lineNo, "unknown value data form");
    }
    if (!keyOpen_) return Fail(lineNo, "value outside of a [key] section");
    out_->keys.back().values.push_back(std::move(value));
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
  bool HexValue(std::string_view rest, int lineNo, RegFileValue* value) {
    std::string_view list;
    if (rest.substr(0, 4) == "hex:") {
      value->type = REG_BINARY;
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
      value->type = t;
      list = rest.substr(close + 2);
    } else {
      return Fail(lineNo, "unknown value data form");
    }
    if (!HexList(list, lineNo, &value->data)) return false;
    if (ansi_ && IsStringType(value->type)) {
      AnsiString(value->type, &value->data);
    } else if (options_.terminateStrings && (value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ)) {
      TerminateUtf16(&value->data);
    }
    return true;
  }

  // Bytes "xx,xx,..." continued onto the following lines by a backslash after
  // a comma. Blank and comment lines between are passed over; the end of the
  // file ends the list. Leaves index_ on the list's last line.
  bool HexList(std::string_view first, int valueLine, std::vector<uint8_t>* data) {
    std::string_view part = first;
    int at = valueLine;
    auto fail = [&](const std::string& what) {
      return Fail(at, at == valueLine ? what
                                      : what + " (in the value of line " + std::to_string(valueLine) + ")");
    };
    for (;;) {
      std::string_view text = CutComment(TrimLeft(part));
      const bool continued = !text.empty() && text.back() == '\\';
      if (continued) {
        text = TrimRight(text.substr(0, text.size() - 1));
        // After a digit the next line would extend or join that number.
        if (!text.empty() && text.back() != ',')
          return fail("continuation backslash after a hex number: it must follow a comma");
      } else if (text.find('\\') != std::string_view::npos) {
        return fail("text after the continuation backslash");
      }
      if (std::string what = HexItems(text, data); !what.empty()) return fail(what);
      if (!continued) return true;
      size_t next = index_ + 1;
      while (next < lines_.size() && IsBlankOrComment(Trim(lines_[next]))) ++next;
      if (next == lines_.size()) {
        index_ = next - 1;
        return true;
      }
      std::string_view following = Trim(lines_[next]);
      if (HexDigit(following.front()) < 0)
        return fail("the hex list goes on to line " + std::to_string(next + 1) +
                    ", which is not hex data");
      index_ = next;
      at = static_cast<int>(next) + 1;
      part = following;
    }
  }

  // The comma-separated bytes of one line; a trailing comma is allowed.
  // Returns what is wrong, or nothing.
  static std::string HexItems(std::string_view text, std::vector<uint8_t>* data) {
    size_t pos = 0;
    while (!text.empty()) {
      const size_t comma = text.find(',', pos);
      std::string_view item = Trim(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
      if (item.empty()) {
        if (comma == std::string_view::npos && pos > 0) break;
        return "empty item in hex list";
      }
      for (char c : item) {
        if (HexDigit(c) < 0) return "bad hex digit in hex list: '" + std::string(item) + "'";
      }
      if (item.size() > 2) return "hex list item '" + std::string(item) + "' is not one byte";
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
  RegFile* out_;
  std::string* error_;
  std::string text_;
  std::vector<std::string_view> lines_;
  size_t index_ = 0;
  bool ansi_ = false;
  bool keyOpen_ = false;  // a [KEY] section was read and not refused since
  RegFileSkip problem_;
};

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

bool ParseRegFile(std::string_view bytes, std::string_view source, RegFile* out,
                  std::string* error, const RegFileOptions& options) {
  out->source = std::string(source);
  out->keys.clear();
  out->skipped.clear();
  Parser parser(source, options, out, error);
  return parser.Run(bytes);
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
