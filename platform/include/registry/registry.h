// The registry: a hierarchical store of keys and typed values, kept as text
// files in the regedit 5.00 export format under $POLEDRV_REGISTRY (default
// /var/lib/poledrv/registry). That is Linux; on Windows the same calls reach
// the system's registry (platform/windows/), where files, computed keys,
// transactions and the limits below are the system's business. Operations and results follow the Win32
// conventions the service object was written against: every call returns a
// Win32 error code (ERROR_SUCCESS = 0, ...), keys and value names compare
// case-insensitively (ASCII case folding) and keep their case, and REG_SZ data
// is UTF-16LE with its terminating NUL.
//
// Key paths and value names are UTF-8 here; value data are raw bytes as the
// type says. An empty value name is the key's default value. A key name is at
// most 255 bytes, a value name at most 16383, a key path at most 512 levels
// below HKEY_LOCAL_MACHINE and value data at most 1 MiB; longer names, deeper
// paths, larger data, names with a NUL, CR or LF, and key names with a ']'
// that only blanks and then a ';' follow (which the file format cannot hold:
// a line would end there) give ERROR_INVALID_PARAMETER, with the reason,
// naming the character, in RegLastError(). Every other character is kept as
// it is in a key name (but the backslash, which separates them) and in a
// value name. A change that would make the hive file longer than 64 MiB
// gives ERROR_CANTWRITE (see kMaxRegFileBytes in regfile.h). A handle whose key has since been deleted
// (by this or another process) gives ERROR_KEY_DELETED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

using LONG = int32_t;
using DWORD = uint32_t;
using REGSAM = uint32_t;

// Win32 error codes used across the host layer.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_DATA = 13;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;  // the key of an open handle was deleted
constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;
constexpr LONG ERROR_BADDB = 1009;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access masks. Reads need KEY_QUERY_VALUE / KEY_ENUMERATE_SUB_KEYS; writes
// need KEY_SET_VALUE / KEY_CREATE_SUB_KEY; a handle opened without the right
// gets ERROR_ACCESS_DENIED.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM DELETE_ACCESS = 0x10000;

// Options and dispositions of RegCreateKey.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A key handle. The predefined roots are constants; handles returned by
// RegOpenKey / RegCreateKey must be closed with RegCloseKey.
struct RegKey;
using HKEY = RegKey*;
extern const HKEY HKEY_CLASSES_ROOT;   // stored as HKLM\SOFTWARE\Classes
extern const HKEY HKEY_LOCAL_MACHINE;

LONG RegOpenKey(HKEY root, std::string_view subKey, REGSAM access, HKEY* result);
// Creates the key and any missing parents; disposition may be null.
LONG RegCreateKey(HKEY root, std::string_view subKey, DWORD options, REGSAM access,
                  HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// Size query when data is null: *size receives the size in bytes. With a
// buffer too small: ERROR_MORE_DATA and *size receives the size needed.
// type may be null.
LONG RegQueryValue(HKEY key, std::string_view valueName, DWORD* type, uint8_t* data,
                   DWORD* size);
LONG RegSetValue(HKEY key, std::string_view valueName, DWORD type, const uint8_t* data,
                 DWORD size);
LONG RegDeleteValue(HKEY key, std::string_view valueName);
// Refused with ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKey(HKEY key, std::string_view subKey);
// Deletes a key with all its subkeys (the reg tool's --tree, the registrar's
// ForceRemove). For both deletes an empty subKey names the key itself; the
// predefined roots cannot be deleted.
LONG RegDeleteTree(HKEY key, std::string_view subKey);

// Enumeration in a stable order (the order in which keys and values were
// first stored). ERROR_NO_MORE_ITEMS past the end. *nameLength is in bytes of
// UTF-8 including room for the NUL on input, without it on output; too small
// a name buffer gives ERROR_MORE_DATA (and leaves *nameLength as it was).
LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD* nameLength);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type,
                  uint8_t* data, DWORD* size);
// Any out pointer may be null.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                     DWORD* maxValueNameLength, DWORD* maxValueLength);

// ---- Conveniences over the calls above (UTF-8 in, UTF-8 out). ----

// REG_SZ / REG_EXPAND_SZ text of a value, taken up to the first NUL; other
// types give ERROR_INVALID_DATA.
LONG RegGetString(HKEY root, std::string_view subKey, std::string_view valueName,
                  std::string* text);
// Creates the key when missing and stores text as REG_SZ.
LONG RegSetString(HKEY root, std::string_view subKey, std::string_view valueName,
                  std::string_view text);
LONG RegSetDword(HKEY root, std::string_view subKey, std::string_view valueName,
                 DWORD value);

// The directory the hives live in: $POLEDRV_REGISTRY, read on every call so
// that tests can point a process at a private registry. On Windows, where
// the system's registry is used, its name for messages: HKEY_LOCAL_MACHINE.
std::string RegistryDirectory();

// What went wrong in the last failed call of this thread, when there is more to
// say than the error code: "PATH:LINE: what" for a malformed hive (any call
// that reads it gives ERROR_BADDB, and writes never overwrite it), the file
// and system error of a failed write. Empty after a call without such detail.
std::string RegLastError();
// RegLastError() when it has something to say, else a short description of
// rc: the text a tool shows the user.
std::string RegErrorText(LONG rc);

// Runs body as one change of the stored registry: every call it makes on this
// thread reads and edits one copy of the hive taken under the hive lock, and
// that copy is written once when body returns ERROR_SUCCESS and dropped
// otherwise (all or nothing). Other writers wait meanwhile, so body must not
// wait for another thread or process that writes the registry. A transaction
// begun inside another one joins it. Returns body's result, or the failure to
// read or write the hive.
LONG RegTransact(const std::function<LONG()>& body);

// ---- Registry views ----
// 64-bit Windows keeps two views of HKLM\SOFTWARE and of the class keys
// below HKEY_CLASSES_ROOT\CLSID: a 32-bit process reads and writes the
// 32-bit one, a 64-bit process the 64-bit one, each without naming it.
// Linux keeps one registry for every process.
enum class RegistryView {
  Own,     // the one the calling process sees
  Bits64,  // 64-bit Windows' 64-bit view
  Bits32,  // the 32-bit view (on 32-bit Windows, its only one)
};
// The views of this system, each once, the 64-bit one first: {Own} on
// Linux, {Bits64, Bits32} on 64-bit Windows (from a process of either
// bitness), {Bits32} on 32-bit Windows.
std::vector<RegistryView> RegistryViews();
// "64-bit", "32-bit"; empty for Own.
inline const char* RegistryViewName(RegistryView view) {
  return view == RegistryView::Bits64 ? "64-bit" : view == RegistryView::Bits32 ? "32-bit" : "";
}
// For its lifetime every registry call of this thread goes through view, a
// view of RegistryViews() or Own; the one chosen before comes back at its
// end. Nothing changes on a system with one view.
class ScopedRegistryView {
 public:
  explicit ScopedRegistryView(RegistryView view);
  ~ScopedRegistryView();
  ScopedRegistryView(const ScopedRegistryView&) = delete;
  ScopedRegistryView& operator=(const ScopedRegistryView&) = delete;

 private:
  RegistryView previous_;
};
// Whether root\subKey exists in a view of this system other than the
// calling process's own (always false with one view): what one bitness
// of a COM server asks before it removes the keys both share.
bool KeyExistsInOtherView(HKEY root, std::string_view subKey);

// ---- Computed keys ----
// A computed key is never stored: its subtree is produced on demand by a
// provider, every time a handle on it (or below it) is opened. The serial
// namespace provides HARDWARE\DEVICEMAP\SERIALCOMM and
// SYSTEM\CurrentControlSet\Enum\USB this way.
struct ComputedValue {
  std::string name;
  DWORD type = REG_SZ;
  std::vector<uint8_t> data;
};
struct ComputedKey {
  std::string name;
  std::vector<ComputedValue> values;
  std::vector<ComputedKey> subkeys;
  // Positions in values and subkeys by case-folded name, kept by the
  // registry's own edits so that a key with many children is searched in
  // constant time; a list changed behind their back is searched in full.
  std::unordered_map<std::string, size_t> valueIndex;
  std::unordered_map<std::string, size_t> subkeyIndex;
  // Helpers for providers.
  ComputedKey& Subkey(std::string_view name);  // finds or appends
  void SetString(std::string_view valueName, std::string_view text);
};
using ComputedProvider = std::function<void(ComputedKey& root)>;
// path is below HKEY_LOCAL_MACHINE, e.g. "HARDWARE\\DEVICEMAP\\SERIALCOMM".
// Registering a path again replaces its provider; an empty provider removes
// it. The keys above a computed key always exist and list it as a subkey;
// writes at or below it give ERROR_ACCESS_DENIED. The provider runs without
// any registry lock held, so it may read the registry itself.
void RegisterComputedKey(std::string_view path, ComputedProvider provider);

// Text helpers shared by every user of REG_SZ data.
std::vector<uint8_t> Utf8ToRegSz(std::string_view text);
std::string RegSzToUtf8(const uint8_t* data, size_t size);  // stops at the first NUL

}  // namespace host
