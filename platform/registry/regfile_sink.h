// Internal to the registry: the .reg parser's findings one at a time, for a
// reader that builds its own form of a file (the hive's compact tree)
// rather than the RegFile of regfile.h; and the names a file can hold, which
// the calls keep to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/regfile.h"

namespace host {

// One value line as read; the views are valid during the call only.
struct ParsedValue {
  std::string_view name;  // empty: the default value
  bool remove = false;    // "name"=-
  DWORD type = REG_SZ;
  // The quoted form ("text"): text is its UTF-8, and the data stored is
  // Utf8ToRegSz(text). Every other form: *data.
  bool quoted = false;
  std::string_view text;
  const std::vector<uint8_t>* data = nullptr;
  int line = 0;
};

class RegFileSink {
 public:
  // A [KEY] or [-KEY] section: root is HKEY_LOCAL_MACHINE or
  // HKEY_CLASSES_ROOT, names the key names below it as written.
  virtual void Section(bool remove, HKEY root, const std::vector<std::string_view>& names, int line) = 0;
  // A value of the section read last.
  virtual void Value(const ParsedValue& value) = 0;

 protected:
  ~RegFileSink() = default;
};

// ParseRegFile, with the sections and values handed to sink as they are
// read instead of stored; out->source, skipped and olderHeader are set as
// ParseRegFile sets them. After a refusal the sink has seen part of the file.
bool ParseRegFileInto(std::string_view bytes, std::string_view source, RegFileSink& sink, RegFile* out,
                      std::string* error, const RegFileOptions& options = {});

// Why a key name (one level of a path) or a value name cannot be stored as it
// is, or empty when it can: longer than kMaxKeyNameLength or
// kMaxValueNameLength; a NUL, CR or LF, which no line of a file holds; in a
// key name a ']' that only blanks and then a ';' follow, at which the key's
// [KEY] line would end. The reason names the character.
std::string KeyNameFault(std::string_view name);
std::string ValueNameFault(std::string_view name);
// The reason for value data past kMaxValueDataBytes.
std::string ValueDataTooLarge();

}  // namespace host
