#include "registry/regfile.h"

#include <cstdio>

#include "sys/text.h"

namespace host {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file as UTF-8: a UTF-16LE file (with its BOM) is converted, a UTF-8 BOM
// is dropped.
bool DecodeText(std::string_view bytes, std::string* text) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return false;
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    *text = Utf16ToUtf8(wide);
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return false;  // UTF-16BE is not a regedit encoding
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  *text = std::string(bytes);
  return true;
}

class Parser {
 public:
  Parser(std::string_view source, RegFile* out, std::string* error)
      : source_(source), out_(out), error_(error) {}

  bool Run(std::string_view bytes) {
    std::string text;
    if (!DecodeText(bytes, &text)) return Fail(1, "unsupported text encoding (use UTF-8 or UTF-16LE with BOM)");
    lines_.clear();
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(std::string_view(text).substr(start, end - start));
      start = end + 1;
    }
    bool sawHeader = false;
    for (index_ = 0; index_ < lines_.size(); ++index_) {
      std::string_view line = TrimLeft(TrimRight(lines_[index_]));
      int lineNo = static_cast<int>(index_) + 1;
      if (line.empty()) continue;
      if (!sawHeader) {
        if (line != kHeader)
          return Fail(lineNo, "not a registry file: expected \"" + std::string(kHeader) + "\"");
        sawHeader = true;
        continue;
      }
      if (line.front() == ';') continue;
      if (line.front() == '[') {
        if (!Section(line, lineNo)) return false;
      } else if (line.front() == '"' || line.front() == '@') {
        if (out_->keys.empty()) return Fail(lineNo, "value outside of a [key] section");
        if (!Value(line, lineNo)) return false;
      } else {
        return Fail(lineNo, "unexpected text: " + std::string(line.substr(0, 40)));
      }
    }
    if (!sawHeader)
      return Fail(1, "not a registry file: expected \"" + std::string(kHeader) + "\"");
    return true;
  }

 private:
  bool Fail(int line, const std::string& what) {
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
    if (rest == "-") {
      value.remove = true;
    } else if (!rest.empty() && rest.front() == '"') {
      std::string text;
      std::string_view after;
      if (!Quoted(rest, lineNo, &text, &after)) return false;
      if (!TrimLeft(after).empty()) return Fail(lineNo, "unexpected text after the string");
      value.type = REG_SZ;
      value.data = Utf8ToRegSz(text);
    } else if (rest.substr(0, 6) == "dword:") {
      std::string_view digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) return Fail(lineNo, "dword needs 1 to 8 hex digits");
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail(lineNo, "bad hex digit in dword");
        v = (v << 4) | static_cast<uint32_t>(d);
      }
      value.type = REG_DWORD;
      value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    } else if (rest.substr(0, 3) == "hex") {
      std::string_view list;
      if (rest.substr(0, 4) == "hex:") {
        value.type = REG_BINARY;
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
        value.type = t;
        list = rest.substr(close + 2);
      } else {
        return Fail(lineNo, "unknown value data form");
      }
      if (!HexList(list, lineNo, &value.data)) return false;
    } else {
      return Fail(lineNo, "unknown value data form");
    }
    out_->keys.back().values.push_back(std::move(value));
    return true;
  }

  // Bytes "xx,xx,..." with backslash continuation onto the following lines.
  bool HexList(std::string_view first, int lineNo, std::vector<uint8_t>* data) {
    std::string joined;
    std::string_view part = TrimRight(first);
    for (;;) {
      if (!part.empty() && part.back() == '\\') {
        joined += part.substr(0, part.size() - 1);
        if (index_ + 1 >= lines_.size()) return Fail(lineNo, "continuation line missing at end of file");
        ++index_;
        part = TrimLeft(TrimRight(lines_[index_]));
        continue;
      }
      joined += part;
      break;
    }
    const int at = lineNo;
    size_t pos = 0;
    while (pos < joined.size()) {
      size_t comma = joined.find(',', pos);
      if (comma == std::string::npos) comma = joined.size();
      std::string_view item = TrimLeft(TrimRight(std::string_view(joined).substr(pos, comma - pos)));
      bool last = comma == joined.size();
      if (item.empty()) {
        if (last && !data->empty()) break;  // a trailing comma
        return Fail(at, "empty item in hex list");
      }
      if (item.size() > 2) return Fail(at, "hex list item '" + std::string(item) + "' is not one byte");
      int v = 0;
      for (char c : item) {
        int d = HexDigit(c);
        if (d < 0) return Fail(at, "bad hex digit in hex list");
        v = v * 16 + d;
      }
      data->push_back(static_cast<uint8_t>(v));
      pos = comma + 1;
    }
    return true;
  }

  std::string_view source_;
  RegFile* out_;
  std::string* error_;
  std::vector<std::string_view> lines_;
  size_t index_ = 0;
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
                  std::string* error) {
  out->source = std::string(source);
  out->keys.clear();
  Parser parser(source, out, error);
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
