// Tokenizing and resolving poledisplay commands.
#include "script.h"

#include <cctype>
#include <climits>
#include <ios>
#include <string>

#include "sys/text.h"

namespace poledisplay {

namespace {

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool SameName(std::u16string_view name, std::string_view word) {
  if (name.size() != word.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] > 0x7F || std::tolower(static_cast<int>(name[i])) !=
                              std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string starting at line[i] == '"'; i ends after the closing quote.
std::u16string ReadString(std::string_view line, size_t& i) {
  std::string pending;  // raw UTF-8 not yet converted
  std::u16string text;
  auto flush = [&] {
    text += host::Utf8ToUtf16(pending);
    pending.clear();
  };
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      flush();
      return text;
    }
    if (c != '\\') {
      pending += c;
      continue;
    }
    if (++i >= line.size()) break;
    switch (line[i]) {
      case 'n': pending += '\n'; break;
      case 'r': pending += '\r'; break;
      case 't': pending += '\t'; break;
      case '\\': pending += '\\'; break;
      case '"': pending += '"'; break;
      case 'u': {
        if (i + 4 >= line.size()) throw ScriptError("\\u needs four hex digits");
        char16_t unit = 0;
        for (int k = 1; k <= 4; ++k) {
          const int d = HexValue(line[i + k]);
          if (d < 0) throw ScriptError("\\u needs four hex digits");
          unit = static_cast<char16_t>(unit << 4 | d);
        }
        flush();
        text += unit;
        i += 4;
        break;
      }
      default:
        throw ScriptError(std::string("unknown escape \\") + line[i]);
    }
  }
  throw ScriptError("string without closing quote");
}

std::string Describe(const host::ParamInfo& p) {
  const std::string name = host::Utf16ToUtf8(p.name);
  switch (p.type) {
    case host::VT_BSTR: return name + " (a string in double quotes)";
    case host::VT_BOOL: return name + " (true, false or a number)";
    default: return name + " (a number)";
  }
}

Value Convert(const host::ParamInfo& param, const Token& token, bool literalWords,
              const std::string& member) {
  Value v;
  v.type = param.type;
  if (param.type == host::VT_BSTR) {
    if (token.kind == Token::String) {
      v.text = token.text;
      return v;
    }
    if (literalWords) {
      v.text = host::Utf8ToUtf16(token.word);
      return v;
    }
  } else if (token.kind == Token::Number) {
    v.number = param.type == host::VT_BOOL ? (token.number != 0) : token.number;
    return v;
  } else if (param.type == host::VT_BOOL && token.kind == Token::Word) {
    if (SameWord(token.word, "true")) {
      v.number = 1;
      return v;
    }
    if (SameWord(token.word, "false")) return v;
  }
  throw ScriptError(member + ": " + Describe(param) + " expected");
}

const host::MemberInfo* Find(const host::InterfaceInfo& table, std::string_view name,
                             host::MemberKind kind) {
  for (const host::MemberInfo& m : table.members) {
    if (m.kind == kind && SameName(m.name, name)) return &m;
  }
  return nullptr;
}

bool IsProperty(const host::InterfaceInfo& table, std::string_view name) {
  return Find(table, name, host::MemberKind::PropertyGet) ||
         Find(table, name, host::MemberKind::PropertyPut);
}

}  // namespace

std::optional<int32_t> ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (text.size() > 8) return std::nullopt;
    for (char c : text) {
      const int d = HexValue(c);
      if (d < 0) return std::nullopt;
      value = value << 4 | static_cast<uint64_t>(d);
    }
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
  }
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > static_cast<uint64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (!negative && value > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

bool ReadScriptLine(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* buf = in.rdbuf();
  if (!buf) return false;
  const auto tooLong = [] {
    return ScriptError("line longer than " + std::to_string(kMaxScriptLine) + " bytes");
  };
  bool ended = false;
  try {
    for (;;) {
      const int c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      if (line->size() > kMaxScriptLine) throw tooLong();  // one more byte for the CR of CR LF
      line->push_back(static_cast<char>(c));
    }
  } catch (const std::ios_base::failure& e) {
    throw ScriptError("cannot read the script: " + e.code().message());
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (line->size() > kMaxScriptLine) throw tooLong();
  return ended || !line->empty();
}

bool CheckedScript::Check(std::istream& in, const Fault& fault, size_t sizeHint) {
  text_.clear();
  text_.reserve(sizeHint);
  at_ = line_ = 0;
  std::string line;
  size_t number = 0;
  for (;;) {
    try {
      if (!ReadScriptLine(in, &line)) break;
    } catch (const ScriptError& e) {
      fault(number + 1, e.what());
      return false;
    }
    if (++number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    try {
      const std::vector<Token> tokens = Tokenize(line);
      if (!tokens.empty()) {
        Resolve(*table_, tokens);
        text_ += line;
      }
    } catch (const ScriptError& e) {
      fault(number, e.what());
      return false;
    }
    text_ += '\n';
  }
  // Room the text did not need goes back, unless that costs more than it gives.
  if (text_.capacity() > text_.size() + text_.size() / 8) text_.shrink_to_fit();
  return true;
}

bool CheckedScript::Next(Command* command, size_t* line) {
  while (at_ < text_.size()) {
    const size_t end = text_.find('\n', at_);
    const std::string_view text = std::string_view(text_).substr(at_, end - at_);
    at_ = end + 1;
    ++line_;
    if (text.empty()) continue;
    *line = line_;
    *command = Resolve(*table_, Tokenize(text));
    return true;
  }
  return false;
}

std::vector<Token> Tokenize(std::string_view line) {
  // The control object takes text up to a NUL: what follows one would be lost
  // without a word.
  if (const size_t nul = line.find('\0'); nul != std::string_view::npos)
    throw ScriptError("NUL byte at column " + std::to_string(nul + 1) + ": a script is text");
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.kind = Token::String;
      t.text = ReadString(line, i);
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
        throw ScriptError("a string must be followed by a space");
    } else {
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '\n' && line[i] != '"' && line[i] != '#')
        ++i;
      t.word = std::string(line.substr(start, i - start));
      const char first = t.word[0];
      if ((first >= '0' && first <= '9') || first == '-') {
        const auto n = ParseNumber(t.word);
        if (!n) throw ScriptError("bad number: " + t.word);
        t.kind = Token::Number;
        t.number = *n;
      }
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

Command Resolve(const host::InterfaceInfo& table, const std::vector<Token>& tokens,
                bool literalWords) {
  if (tokens.empty()) throw ScriptError("empty command");
  if (tokens[0].kind != Token::Word) throw ScriptError("a command starts with a name");
  const std::string& head = tokens[0].word;
  Command cmd;

  if (SameWord(head, "sleep")) {
    if (tokens.size() != 2 || tokens[1].kind != Token::Number || tokens[1].number < 0)
      throw ScriptError("sleep takes one number of milliseconds");
    cmd.kind = Command::Sleep;
    cmd.sleepMs = static_cast<uint32_t>(tokens[1].number);
    return cmd;
  }

  if (SameWord(head, "get") || SameWord(head, "set")) {
    const bool set = SameWord(head, "set");
    const size_t want = set ? 3 : 2;
    if (tokens.size() < 2 || tokens[1].kind != Token::Word)
      throw ScriptError(head + " needs a property name");
    const std::string& name = tokens[1].word;
    cmd.kind = set ? Command::Set : Command::Get;
    cmd.member = Find(table, name, set ? host::MemberKind::PropertyPut : host::MemberKind::PropertyGet);
    if (!cmd.member) {
      if (set && IsProperty(table, name)) throw ScriptError(name + " cannot be set");
      throw ScriptError("unknown property: " + name);
    }
    if (tokens.size() != want)
      throw ScriptError(set ? "set takes a property name and one value"
                            : "get takes a property name only");
    if (set) {
      const std::string shown = host::Utf16ToUtf8(cmd.member->name);
      cmd.args.push_back(Convert(cmd.member->params[0], tokens[2], literalWords, shown));
    }
    return cmd;
  }

  cmd.member = Find(table, head, host::MemberKind::Method);
  if (!cmd.member) {
    if (IsProperty(table, head))
      throw ScriptError(head + " is a property: use get " + head + " or set " + head + " VALUE");
    throw ScriptError("unknown command: " + head);
  }
  const std::string shown = host::Utf16ToUtf8(cmd.member->name);
  std::vector<const host::ParamInfo*> inputs;
  for (size_t p = 0; p < cmd.member->ParamCount(); ++p) {
    const host::ParamInfo& param = cmd.member->params[p];
    if (param.dir == host::ParamDir::In || param.dir == host::ParamDir::InOut) inputs.push_back(&param);
  }
  if (tokens.size() - 1 != inputs.size()) {
    std::string usage = shown;
    for (const host::ParamInfo* p : inputs) usage += " " + host::Utf16ToUtf8(p->name);
    throw ScriptError(shown + " takes " + std::to_string(inputs.size()) + " argument" +
                      (inputs.size() == 1 ? "" : "s") + ": " + usage);
  }
  for (size_t k = 0; k < inputs.size(); ++k)
    cmd.args.push_back(Convert(*inputs[k], tokens[k + 1], literalWords, shown));
  return cmd;
}

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  auto escape = [&](char16_t unit) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      case u'\t': out += "\\t"; continue;
      case u'\\': out += "\\\\"; continue;
      case u'"': out += "\\\""; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      out += host::Utf16ToUtf8(text.substr(i, 2));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      escape(c);
    } else {
      out += host::Utf16ToUtf8(text.substr(i, 1));
    }
  }
  return out + "\"";
}

}  // namespace poledisplay
