/*
 * Runs a registration script against the registry, in either direction. Parser turns the text into
 * a tree of ScriptRoot and ScriptKey, expanding %name% replacements token by token. RegisterKey or
 * UnregisterKey then walks that same tree inside one registry transaction. Parsing finishes before
 * the first registry call, so a malformed script touches nothing. A failing step ends the walk and
 * its code becomes the result.
 */
#include "com/registrar.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

#include "registry/registry.h"
#include "sys/debug.h"

namespace host {

namespace {

// None means the script gave the key no default value, so registration writes none.
enum class ValueType { None, String, Dword };

struct ScriptValue {
  ValueType type = ValueType::None;
  std::string text;
  uint32_t number = 0;
};

// One key of the script with all that is nested in it. The modifiers steer the two walks
// differently, see RegisterKey and UnregisterKey.
struct ScriptKey {
  std::string name;
  bool forceRemove = false;
  bool noRemove = false;
  // Acts on registration alone, where the key's tree is removed and its values and subkeys are not
  // looked at.
  bool deleteKey = false;
  ScriptValue defaultValue;
  std::vector<std::pair<std::string, ScriptValue>> values;
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  HKEY root;
  std::vector<ScriptKey> keys;
};

// End is an ordinary token, so running out of text is a failure only where the grammar wants more.
// The line is the one the token starts on, even for quoted text that spans several.
struct Token {
  enum Kind { Word, Quoted, Open, Close, Equals, End } kind;
  std::string text;
  int line;
};

class Parser {
 public:
  Parser(std::string_view script, const RegistrarReplacements& replacements)
      : s_(script), replacements_(replacements) {}

  // Reads blocks of the form root { keys } until the text ends. End is accepted between blocks
  // alone. After a failure *roots may hold the blocks already read, which the caller has to
  // ignore.
  bool Parse(std::vector<ScriptRoot>* roots) {
    while (true) {
      Token t;
      if (!Next(&t)) return false;
      if (t.kind == Token::End) return true;
      ScriptRoot root;
      if (t.kind != Token::Word || !RootKey(t.text, &root.root)) return Fail(t, "unknown root");
      if (!Expect(Token::Open)) return false;
      if (!ParseKeys(&root.keys, false)) return false;
      roots->push_back(std::move(root));
    }
  }

  std::string error;

 private:
  // The comparison is exact, so names in lower case are refused.
  static bool RootKey(const std::string& name, HKEY* root) {
    if (name == "HKCR" || name == "HKEY_CLASSES_ROOT") {
      *root = HKEY_CLASSES_ROOT;
      return true;
    }
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") {
      *root = HKEY_LOCAL_MACHINE;
      return true;
    }
    return false;
  }

  // Returns false so that callers can record the message and give up in one statement.
  bool Fail(const Token& t, const std::string& what) {
    error = "line " + std::to_string(t.line) + ": " + what;
    return false;
  }

  bool Expect(Token::Kind kind) {
    Token t;
    if (!Next(&t)) return false;
    if (t.kind != kind) return Fail(t, "unexpected '" + t.text + "'");
    return true;
  }

  // Keys (and, inside a key, `val` entries) up to the closing brace.
  bool ParseKeys(std::vector<ScriptKey>* keys, bool allowValues,
                 std::vector<std::pair<std::string, ScriptValue>>* values = nullptr) {
    // The opening brace was consumed by the caller; this loop consumes the closing one.
    while (true) {
      Token t;
      if (!Next(&t)) return false;
      if (t.kind == Token::Close) return true;
      if (t.kind == Token::End) return Fail(t, "missing '}'");
      if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail(t, "key name expected");
      // An unquoted val is a keyword, while 'val' in quotes names a key. Directly under a root
      // allowValues is false, so val is a plain key name there and the null values pointer is not
      // reached.
      if (allowValues && t.kind == Token::Word && t.text == "val") {
        Token name;
        if (!Next(&name)) return false;
        if (name.kind != Token::Word && name.kind != Token::Quoted) return Fail(name, "value name expected");
        if (!Expect(Token::Equals)) return false;
        ScriptValue v;
        if (!ParseValue(&v)) return false;
        values->emplace_back(name.text, std::move(v));
        continue;
      }
      ScriptKey key;
      // Modifiers may be combined and come in any order. A quoted 'Delete' ends the loop and is
      // taken as the key's name.
      while (t.kind == Token::Word &&
             (t.text == "ForceRemove" || t.text == "NoRemove" || t.text == "Delete")) {
        key.forceRemove |= t.text == "ForceRemove";
        key.noRemove |= t.text == "NoRemove";
        key.deleteKey |= t.text == "Delete";
        if (!Next(&t)) return false;
      }
      if (t.kind != Token::Word && t.kind != Token::Quoted) return Fail(t, "key name expected");
      // The text is checked after replacement, so an empty replacement is caught here too. A
      // backslash would add a level to the path that RegisterKey joins, without a ScriptKey of its
      // own.
      if (t.text.empty() || t.text.find('\\') != std::string::npos) return Fail(t, "bad key name");
      key.name = t.text;
      Token after;
      // The default value and the nested block are both optional. Peeking leaves a token that is
      // neither for the next turn of the loop, where it may start a sibling key or close the
      // block.
      if (!Peek(&after)) return false;
      if (after.kind == Token::Equals) {
        Next(&after);
        if (!ParseValue(&key.defaultValue)) return false;
        // The value has been consumed, so look again for a nested block behind it.
        if (!Peek(&after)) return false;
      }
      if (after.kind == Token::Open) {
        Next(&after);
        if (!ParseKeys(&key.subkeys, true, &key.values)) return false;
      }
      keys->push_back(std::move(key));
    }
  }

  // Reads a type letter and its data, as in s 'text' or d 0x1F. Both tokens are read before either
  // is judged, so a missing value is reported ahead of an unknown type.
  bool ParseValue(ScriptValue* v) {
    Token type, data;
    if (!Next(&type) || !Next(&data)) return false;
    if (data.kind != Token::Quoted && data.kind != Token::Word) return Fail(data, "value expected");
    if (type.kind == Token::Word && type.text == "s") {
      v->type = ValueType::String;
      v->text = data.text;
      return true;
    }
    if (type.kind == Token::Word && type.text == "d") {
      std::string_view n = data.text;
      int base = 10;
      // "0x1F" becomes "1F" in base 16, giving 31. A bare "0x" is too short for this branch, is
      // read as decimal and fails at the x.
      if (n.size() > 2 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X')) {
        n.remove_prefix(2);
        base = 16;
      }
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v->number, base);
      // The end check refuses trailing characters such as "12ab", which from_chars would stop at
      // without an error. Values beyond 32 bits come back in ec.
      if (ec != std::errc() || p != n.data() + n.size()) return Fail(data, "bad number");
      v->type = ValueType::Dword;
      return true;
    }
    return Fail(type, "value type 's' or 'd' expected");
  }

  // Runs Next and then restores the position and the line together; otherwise newlines skipped
  // here would be counted twice. A failure leaves its message in error, and callers stop parsing
  // on it.
  bool Peek(Token* t) {
    const size_t pos = pos_;
    const int line = line_;
    const bool ok = Next(t);
    pos_ = pos;
    line_ = line;
    return ok;
  }

  // Produces the next token, with quotes removed and replacements made. Structure is decided on
  // the raw script text, so braces, quotes or spaces inside a replacement cannot split a token or
  // open a block.
  bool Next(Token* t) {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
      if (s_[pos_] == '\n') ++line_;
      ++pos_;
    }
    t->line = line_;
    t->text.clear();
    if (pos_ >= s_.size()) {
      t->kind = Token::End;
      return true;
    }
    const char c = s_[pos_];
    // A brace directly followed by a hex digit starts a GUID used as a key name, as in {0002...}.
    // A brace that opens a block therefore needs a space or line break before a name such as
    // "AppID", whose A is a hex digit.
    const bool guidName = c == '{' && pos_ + 1 < s_.size() &&
                          std::isxdigit(static_cast<unsigned char>(s_[pos_ + 1]));
    if ((c == '{' && !guidName) || c == '}' || c == '=') {
      t->kind = c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Equals;
      t->text = std::string(1, c);
      ++pos_;
      return true;
    }
    std::string raw;
    if (c == '\'') {
      t->kind = Token::Quoted;
      ++pos_;
      while (true) {
        if (pos_ >= s_.size()) return Fail(*t, "unterminated text");
        if (s_[pos_] == '\'') {
          // Two quotes in a row stand for one: 'it''s' yields it's.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            raw.push_back('\'');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // Quoted text may span lines, and later messages need the right line number.
        if (s_[pos_] == '\n') ++line_;
        raw.push_back(s_[pos_++]);
      }
    } else {
      t->kind = Token::Word;
      if (guidName) {
        // "{...}" up to its closing brace.
        const size_t close = s_.find('}', pos_);
        if (close == std::string_view::npos) return Fail(*t, "unterminated GUID");
        raw.assign(s_.substr(pos_, close + 1 - pos_));
        // The word ends with the brace; whatever follows it starts a new token.
        pos_ = close + 1;
      } else {
        // The delimiters are left unread, so in name='x' the equals sign becomes the next token.
        while (pos_ < s_.size()) {
          const char w = s_[pos_];
          if (std::isspace(static_cast<unsigned char>(w)) || w == '=' || w == '\'' || w == '{' ||
              w == '}') {
            break;
          }
          raw.push_back(w);
          ++pos_;
        }
      }
    }
    return Substitute(raw, t);
  }

  // Appends raw to the token's text with %name% looked up in the replacements and %% turned into a
  // single percent sign. Inserted text is not scanned again, so percent signs inside a replacement
  // stay as they are.
  bool Substitute(const std::string& raw, Token* t) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        t->text.push_back(raw[i]);
        continue;
      }
      const size_t end = raw.find('%', i + 1);
      if (end == std::string::npos) return Fail(*t, "unpaired '%'");
      const std::string_view name(raw.data() + i + 1, end - i - 1);
      if (name.empty()) {
        t->text.push_back('%');
      } else {
        auto it = replacements_.find(name);
        if (it == replacements_.end()) return Fail(*t, "no replacement for %" + std::string(name) + "%");
        t->text += it->second;
      }
      // Continue behind the closing percent sign; the loop's increment steps over it.
      i = end;
    }
    return true;
  }

  // The script and the replacements are referred to, not copied, and must outlive the parser.
  std::string_view s_;
  const RegistrarReplacements& replacements_;
  size_t pos_ = 0;
  int line_ = 1;
};

HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(error); }

// Any type but String is written as a DWORD, so callers must sort out None first.
LONG SetScriptValue(HKEY key, const std::string& name, const ScriptValue& v) {
  if (v.type == ValueType::String) {
    const std::vector<uint8_t> data = Utf8ToRegSz(v.text);
    return RegSetValue(key, name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
  }
  // REG_DWORD data is stored low byte first whatever the machine's order: 0x12345678 becomes 78 56
  // 34 12.
  uint8_t bytes[4] = {static_cast<uint8_t>(v.number), static_cast<uint8_t>(v.number >> 8),
                      static_cast<uint8_t>(v.number >> 16), static_cast<uint8_t>(v.number >> 24)};
  return RegSetValue(key, name, REG_DWORD, bytes, 4);
}

// A tree that is already gone counts as removed, which makes repeated runs succeed.
LONG DeleteTreeIfPresent(HKEY root, const std::string& path) {
  const LONG rc = RegDeleteTree(root, path);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Creates the key, writes its values and then descends. The path grows from the root by one name
// per level, and the first failure is returned at once.
HRESULT RegisterKey(HKEY root, const std::string& parent, const ScriptKey& key) {
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  if (key.deleteKey) return FromWin32(DeleteTreeIfPresent(root, path));
  // Clearing the tree first drops values and subkeys left by an earlier registration that this
  // script no longer mentions.
  if (key.forceRemove) {
    const LONG rc = DeleteTreeIfPresent(root, path);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
  }
  HKEY handle = nullptr;
  LONG rc = RegCreateKey(root, path, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ, &handle, nullptr);
  if (rc != ERROR_SUCCESS) return FromWin32(rc);
  if (key.defaultValue.type != ValueType::None) rc = SetScriptValue(handle, "", key.defaultValue);
  // The condition on rc also skips the loop when the default value could not be written.
  for (size_t i = 0; rc == ERROR_SUCCESS && i < key.values.size(); ++i) {
    rc = SetScriptValue(handle, key.values[i].first, key.values[i].second);
  }
  // Closed before rc is judged, so a failed write does not leak the handle.
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return FromWin32(rc);
  for (const ScriptKey& sub : key.subkeys) {
    const HRESULT hr = RegisterKey(root, path, sub);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Undoes RegisterKey from the leaves up. A key that is missing ends its branch with success, as
// there is nothing below it to remove.
HRESULT UnregisterKey(HKEY root, const std::string& parent, const ScriptKey& key) {
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  // Registration removed this key and did not create it, so there is nothing to undo.
  if (key.deleteKey) return S_OK;
  // ForceRemove takes the whole tree, including entries the script does not list. Together with
  // NoRemove the key goes through the careful path below.
  if (key.forceRemove && !key.noRemove) return FromWin32(DeleteTreeIfPresent(root, path));

  HKEY handle = nullptr;
  LONG rc = RegOpenKey(root, path, KEY_READ | KEY_WRITE, &handle);
  if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
  if (rc != ERROR_SUCCESS) return FromWin32(rc);
  // Children go first, so that the subkey count taken below shows just those that remain.
  for (const ScriptKey& sub : key.subkeys) {
    const HRESULT hr = UnregisterKey(root, path, sub);
    if (FAILED(hr)) {
      RegCloseKey(handle);
      return hr;
    }
  }
  for (const auto& value : key.values) {
    rc = RegDeleteValue(handle, value.first);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      RegCloseKey(handle);
      return FromWin32(rc);
    }
  }
  DWORD subkeys = 0;
  rc = RegQueryInfoKey(handle, &subkeys, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return FromWin32(rc);
  // Remaining subkeys may belong to others. With a shared CLSID key, this script's class is
  // removed below it, and the key itself stays while another class is registered there.
  if (key.noRemove || subkeys > 0) return S_OK;
  rc = RegDeleteKey(root, path);
  return FromWin32(rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc);
}

}  // namespace

HRESULT RegistrarApply(std::string_view script, const RegistrarReplacements& replacements,
                       bool registerMode) {
  Parser parser(script, replacements);
  std::vector<ScriptRoot> roots;
  if (!parser.Parse(&roots)) {
    OutputDebugString("registrar: " + parser.error);
    return E_INVALIDARG;
  }
  // One read and one write of the hive for the whole script, and nothing
  // stored when any step fails.
  HRESULT hr = S_OK;
  const LONG rc = RegTransact([&]() -> LONG {
    for (const ScriptRoot& root : roots) {
      for (const ScriptKey& key : root.keys) {
        hr = registerMode ? RegisterKey(root.root, "", key) : UnregisterKey(root.root, "", key);
        // A failed HRESULT is negative, so the transaction sees a result other than ERROR_SUCCESS.
        if (FAILED(hr)) return static_cast<LONG>(hr);
      }
    }
    return ERROR_SUCCESS;
  });
  // Every step succeeded but the transaction itself did not, so its code has to be reported. A
  // step's own HRESULT is kept and not converted a second time.
  if (SUCCEEDED(hr) && rc != ERROR_SUCCESS) hr = FromWin32(rc);
  if (FAILED(hr)) {
    const std::string reason = RegLastError();
    OutputDebugString("registrar: " + std::string(registerMode ? "registration" : "unregistration") +
                      " failed, nothing was changed" + (reason.empty() ? "" : ": " + reason) + "\n");
  }
  return hr;
}

}  // namespace host
