// The .reg text format: the storage format of the hives ("Windows Registry
// Editor Version 5.00", UTF-8) and the exchange format of the reg tool.
//
// Reading accepts both headers: 5.00 files in UTF-8 (with or without its BOM)
// or UTF-16LE (with its BOM, FF FE), and "REGEDIT4" files, whose text (unless
// a BOM says UTF-8 or UTF-16) and string-typed hex data are in the system
// ANSI code page; and the Windows 3.1 form, "REGEDIT" and then lines
// "HKEY_CLASSES_ROOT\KEY = text" (the key path up to the first blank, then
// blanks, an '=' and one blank passed over), each the default value of KEY,
// its text as written and in the ANSI code page as REGEDIT4's. Lines end in CRLF or LF; ';' and '#' start comment lines,
// and ';' also starts a comment after a value, a section or a continuation
// backslash. Sections are [KEY] and [-KEY], where a run of backslashes
// separates two names as one does; values "name"="text", @=... (or ""=...,
// the same default value), "name"=-, dword:, hex:, hex(N): with backslash
// continuation lines inside hex lists, which continue only after a comma so
// that no number is ever split: a backslash after a number breaks the value
// there. A continuation passes over blank and ';' comment lines and takes
// the next line: when that line is not hex data (a '#' comment, another
// value, a key) it goes with the broken value, and the line after it is read
// as usual.
// Writing produces UTF-8 with LF line ends (or the UTF-16LE form, see
// EncodeRegFileUtf16); REG_SZ data that would not survive the quoted form (no
// final NUL, embedded NUL or line breaks) is written as hex(1): so that every
// value round-trips byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace host {

// Longest key name component and value name, in bytes of UTF-8. Longer names
// are refused (ERROR_INVALID_PARAMETER, or a parse error naming the line).
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Deepest key, in levels below HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT itself is
// two levels down). Deeper keys are refused the same way.
constexpr size_t kMaxKeyDepth = 512;
// Largest value data, in bytes: 1 MiB, the limit of the registry's standard
// format. A file with a larger value is refused naming its line, and
// RegSetValue refuses one (ERROR_INVALID_PARAMETER), so that no reader of the
// hive (every Open) pays for a huge value.
constexpr size_t kMaxValueDataBytes = size_t{1} << 20;
// Largest .reg file read, an import or the hive itself: 64 MiB, some six
// times a hive of 50 000 device keys, and a bound on what reading one costs.
// A longer file is refused naming the line where it crosses the limit, and a
// change that would make the hive longer is not written.
constexpr size_t kMaxRegFileBytes = size_t{64} << 20;

struct RegFileValue {
  std::string name;  // empty: the default value (@)
  bool remove = false;  // "name"=-
  DWORD type = REG_SZ;
  std::vector<uint8_t> data;
  int line = 0;
};

struct RegFileKey {
  // Full path with the root spelled out: "HKEY_LOCAL_MACHINE\\A\\B" or
  // "HKEY_CLASSES_ROOT\\A" (HKLM and HKCR are accepted on input).
  std::string path;
  bool remove = false;  // [-KEY]: delete the key and its subtree
  std::vector<RegFileValue> values;
  int line = 0;
};

// A line left out under RegFileOptions::skipBadLines.
struct RegFileSkip {
  int line = 0;
  std::string what;
};

struct RegFile {
  std::string source;  // file name used in error messages
  std::vector<RegFileKey> keys;
  std::vector<RegFileSkip> skipped;
  // Under skipBadLines, the header of a format older than REGEDIT4
  // ("REGEDIT3", "REGEDIT 4", ...) as written: the file is taken, with
  // nothing in it to import.
  std::string olderHeader;
};

// How a file is read. The defaults read a hive: exactly the bytes it stores,
// 5.00 only. Import sets all four.
struct RegFileOptions {
  // hex(2) and hex(7) data that does not end in a NUL gets one, as the .reg
  // format's importer adds it.
  bool terminateStrings = false;
  // Code page of REGEDIT4 and Windows 3.1 (REGEDIT) files; 0 refuses them.
  unsigned ansiCodePage = 0;
  // A line that cannot be imported is left out and listed in RegFile::skipped
  // (with the value or section it belongs to) instead of refusing the file.
  // A file without a header or in an unknown encoding is still refused.
  bool skipBadLines = false;
  // A file from outside rather than the hive: its header must be the very
  // first line, and names that the registry calls refuse (holding a NUL or a
  // CR) are refused. (A hive written by an older version is still read as it
  // was stored.)
  bool fromOutside = false;
};

// Parses a whole file. On failure returns false and sets *error to
// "SOURCE:LINE: what"; bytes longer than kMaxRegFileBytes are refused.
bool ParseRegFile(std::string_view bytes, std::string_view source, RegFile* out,
                  std::string* error, const RegFileOptions& options = {});

enum class RegFileRead {
  kOk,
  kCannotRead,  // *error: "cannot read SOURCE: <system error>"
  kRefused,     // *error: "SOURCE:LINE: what", as ParseRegFile says it
};
// Reads a .reg file from fd in bounded steps, for ParseRegFile: first its
// opening bytes, whose header is checked as ParseRegFile checks it (so that
// a file that is no .reg file, a device such as /dev/zero included, is
// refused after a few KiB), then the rest up to limit bytes; a file that goes
// on past the limit is refused naming the line where it does.
RegFileRead ReadRegFile(int fd, std::string_view source, const RegFileOptions& options,
                        std::string* bytes, std::string* error, size_t limit = kMaxRegFileBytes);
std::string FormatRegFile(const RegFile& file);
// Text of FormatRegFile as UTF-16LE with its BOM and CRLF line ends, the form
// that editors on the format's home system open.
std::string EncodeRegFileUtf16(std::string_view text);

// Splits "HKEY_LOCAL_MACHINE\\A\\B" (or HKLM\\..., HKEY_CLASSES_ROOT\\...,
// HKCR\\...) into its predefined root and the path below it. Returns false for
// any other root.
bool SplitRootPath(std::string_view path, HKEY* root, std::string* subKey);

// Applies every change of the file in one write of the hive: all or nothing.
// On failure RegLastError() names the line. A file built in code with a name
// or value data that the calls refuse (see registry.h) gives
// ERROR_INVALID_PARAMETER, as ParseRegFile refuses it in a file from outside.
LONG RegImport(const RegFile& file);
// The key and its subtree as a file; sections are named below the root the key
// was opened from. Computed keys below the key are left out (they are never
// stored and cannot be imported); a computed key exported itself shows its
// current content.
LONG RegExport(HKEY root, std::string_view subKey, RegFile* out);

}  // namespace host
