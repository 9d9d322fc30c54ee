// The poledisplay command language: one command a line, checked against the
// control object's dispatch table before it runs.
//
//   MEMBER ARG...     a method: one argument for each [in] and [in, out]
//                     parameter, in order
//   get NAME          a property read
//   set NAME VALUE    a property write
//   sleep MS          a pause
//
// Names and keywords in any case. Strings in double quotes with the escapes
// \n \r \t \\ \" and \uXXXX; numbers in decimal or 0x hex, optionally
// negative; booleans also as true / false; # starts a comment outside a
// string.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "com/typelib.h"

namespace poledisplay {

// A fault in the script's text; the caller adds file and line.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Token {
  enum Kind { Word, Number, String } kind = Word;
  std::string word;    // Word: as written; Number: as written
  int32_t number = 0;  // Number
  std::u16string text;  // String
};

// Longest script line in bytes, without its line end. A command fits on a
// line many times over; the cap keeps a file without line ends (a device, a
// binary file) from filling the memory.
constexpr size_t kMaxScriptLine = 1 << 20;

// Reads the next line without its line end (LF, or CR LF); false at the end of
// the input. Throws ScriptError for a line longer than kMaxScriptLine (the
// rest of the input is left unread) and when the input cannot be read (a
// directory, an I/O error).
bool ReadScriptLine(std::istream& in, std::string* line);

// Splits a line into tokens; an empty result for blank and comment lines.
// Throws ScriptError for a line holding a NUL byte.
std::vector<Token> Tokenize(std::string_view line);

// A number token's value: decimal in the int32 range, or 0x with up to eight
// hex digits (taken as the 32-bit pattern); a leading '-' negates either.
std::optional<int32_t> ParseNumber(std::string_view text);

// One argument value, typed as the parameter wants it.
struct Value {
  host::VARTYPE type = host::VT_I4;
  int32_t number = 0;    // VT_I4 and VT_BOOL (0 or 1)
  std::u16string text;   // VT_BSTR
};

struct Command {
  enum Kind { Call, Get, Set, Sleep } kind = Call;
  const host::MemberInfo* member = nullptr;  // Call, Get, Set
  std::vector<Value> args;                    // Call: [in] and [in, out]; Set: the value
  uint32_t sleepMs = 0;
};

// Resolves tokens against a dispatch table; throws ScriptError. Command-line
// words (literalWords) may give a string parameter without quotes.
Command Resolve(const host::InterfaceInfo& table, const std::vector<Token>& tokens,
                bool literalWords = false);

// A script file checked whole before its first command runs, and kept as
// the text it is: about the file's size in memory, where its commands
// resolved would take some 200 bytes a line. Each command is resolved again
// when its turn comes.
class CheckedScript {
 public:
  using Fault = std::function<void(size_t line, const std::string& message)>;
  explicit CheckedScript(const host::InterfaceInfo& table) : table_(&table) {}
  // Reads and checks every line of in (a UTF-8 BOM before the first is
  // dropped); on the first fault tells fault the line and the message and
  // returns false. sizeHint, the file's size when known, saves the copies
  // of a growing text.
  bool Check(std::istream& in, const Fault& fault, size_t sizeHint = 0);
  // The next command and its line number; false after the last. (*line is
  // set first: a ScriptError would belong to it.)
  bool Next(Command* command, size_t* line);
  // The memory the kept text takes.
  size_t HeldBytes() const { return text_.capacity(); }

 private:
  const host::InterfaceInfo* table_;
  std::string text_;  // every line with an LF after it; a line without a command as an empty one
  size_t at_ = 0;     // where the next line starts
  size_t line_ = 0;   // the number of the line read last
};

// A string in double quotes with the script's escapes; text outside ASCII is
// written as UTF-8, control characters and lone surrogates as \uXXXX.
std::string Quote(std::u16string_view text);

}  // namespace poledisplay
