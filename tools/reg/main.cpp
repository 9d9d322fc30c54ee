// reg: query, change, import and export the registry from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poledrv_version.h"
#include "registry/regfile.h"
#include "registry/registry.h"
#include "sys/codepage.h"
#include "sys/program.h"
#include "sys/text.h"

namespace {

using namespace host;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kHelp[] =
    "usage: reg COMMAND ...\n"
    "       reg --help | --version\n"
    "\n"
    "Commands:\n"
    "  query KEY [--value NAME]\n"
    "      Print the key's values (name, type, data) and then its subkeys; with\n"
    "      --value only that value.\n"
    "  add KEY [--value NAME] [--type TYPE] [--data TEXT]\n"
    "      Create the key (and missing parents). With --value, --type or --data\n"
    "      also set a value (without --value: the default value). TYPE is REG_SZ\n"
    "      (the default), REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0),\n"
    "      REG_DWORD or REG_QWORD (decimal or 0x hex), REG_BINARY or REG_NONE\n"
    "      (hex digits, optionally separated by commas or blanks).\n"
    "  delete KEY [--value NAME] [--tree]\n"
    "      Delete a value, or the key; a key with subkeys only with --tree.\n"
    "  import [--skip-bad-lines] FILE\n"
    "      Apply a .reg file, including [-KEY] and \"name\"=- deletions. Both\n"
    "      headers are taken, on the file's first line: \"Windows Registry\n"
    "      Editor Version 5.00\" (UTF-8, or UTF-16LE with its BOM) and\n"
    "      \"REGEDIT4\" (the system ANSI code page, the ACP value under\n"
    "      HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage, 1252 unless\n"
    "      set; UTF-8 or UTF-16LE with a BOM), and the Windows 3.1 form:\n"
    "      \"REGEDIT\", then lines \"HKEY_CLASSES_ROOT\\KEY = TEXT\" that set\n"
    "      default values. Either all of it is applied or\n"
    "      nothing; an error names the file's line. With --skip-bad-lines the\n"
    "      lines that cannot be imported are left out and listed with their\n"
    "      numbers, the rest is applied, and the exit status is 1 if any line\n"
    "      was left out (a header of an older format, such as \"REGEDIT3\",\n"
    "      imports nothing with status 0). A file may have at most 64 MiB, a\n"
    "      value 1 MiB. See reg(1) for the rules of the format.\n"
    "  export [--utf16] KEY FILE\n"
    "      Write the key and its subkeys to FILE (- for standard output) as a\n"
    "      5.00 file in UTF-8; with --utf16 in UTF-16LE with BOM and CRLF line\n"
    "      ends, the form the format's own editor writes.\n"
    "\n"
    "KEY is HKLM\\PATH or HKEY_LOCAL_MACHINE\\PATH, HKCR\\PATH or\n"
    "HKEY_CLASSES_ROOT\\PATH. An empty NAME (--value \"\") is the default value;\n"
    "--value @ names a value called @. A name that the registry's file cannot\n"
    "hold as it is (a CR or LF in it, or in a key name a ']' before a ';') is\n"
    "refused; reg(1) lists them under NAMES.\n"
    "The registry directory is $POLEDRV_REGISTRY (default\n"
    "/var/lib/poledrv/registry).\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";

int Usage(const std::string& message) {
  std::cerr << "reg: " << message << "\n(reg --help explains the commands)\n";
  return kUsage;
}

// The failure with the registry's own reason (the hive's file and line, or
// the system error) when it gave one.
int Fail(const std::string& what, LONG rc) {
  std::cerr << "reg: " << what << ": " << RegErrorText(rc) << " (error " << rc << ")\n";
  return kFailed;
}

struct Args {
  std::vector<std::string> positional;
  std::optional<std::string> value, type, data;
  bool tree = false;
  bool skipBadLines = false;  // import only
  bool utf16 = false;         // export only
};

// Parses options after the command; returns an error text or empty.
std::string ParseArgs(int argc, char** argv, int first, Args* args) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    auto take = [&](std::optional<std::string>* slot) -> bool {
      if (i + 1 >= argc) return false;
      *slot = argv[++i];
      return true;
    };
    if (a == "--value") {
      if (!take(&args->value)) return "--value needs a name";
    } else if (a == "--type") {
      if (!take(&args->type)) return "--type needs a type";
    } else if (a == "--data") {
      if (!take(&args->data)) return "--data needs a text";
    } else if (a == "--tree") {
      args->tree = true;
    } else if (a == "--skip-bad-lines") {
      args->skipBadLines = true;
    } else if (a == "--utf16") {
      args->utf16 = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return "unknown option " + a;
    } else {
      args->positional.push_back(a);
    }
  }
  return "";
}

struct KeyArg {
  HKEY root;
  std::string path;  // below the root
  std::string display;
};

bool ParseKey(const std::string& text, KeyArg* key) {
  if (!SplitRootPath(text, &key->root, &key->path)) return false;
  key->display = std::string(key->root == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT"
                                                            : "HKEY_LOCAL_MACHINE") +
                 (key->path.empty() ? "" : "\\" + key->path);
  return true;
}

struct TypeName {
  const char* name;
  DWORD type;
};
const TypeName kTypes[] = {{"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},
                           {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
                           {"REG_DWORD", REG_DWORD},       {"REG_MULTI_SZ", REG_MULTI_SZ},
                           {"REG_QWORD", REG_QWORD}};

std::string TypeText(DWORD type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_0x" + [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", type);
    return std::string(buf);
  }();
}

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// The data as query shows it: text for strings (\0 between the items of a
// multi-string), 0x-hex for numbers, hex digits for everything else.
std::string DataText(DWORD type, const std::vector<uint8_t>& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return RegSzToUtf8(data.data(), data.size());
    case REG_MULTI_SZ: {
      std::string out;
      size_t i = 0;
      while (i + 1 < data.size()) {
        size_t end = i;
        while (end + 1 < data.size() && (data[end] || data[end + 1])) end += 2;
        if (end == i) break;  // the empty item that ends the list
        if (!out.empty()) out += "\\0";
        out += RegSzToUtf8(data.data() + i, end - i);
        i = end + 2;
      }
      return out;
    }
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(LittleEndian(data)));
        return buf;
      }
      return Hex(data);
    default:
      return Hex(data);
  }
}

void PrintValue(const std::string& name, DWORD type, const std::vector<uint8_t>& data) {
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeText(type) << "    "
            << DataText(type, data) << "\n";
}

// Reads one value by name, or by index when name is null.
LONG ReadValue(HKEY key, const std::string* name, DWORD index, std::string* outName, DWORD* type,
               std::vector<uint8_t>* data) {
  for (;;) {
    DWORD size = 0;
    LONG rc;
    if (name) {
      rc = RegQueryValue(key, *name, type, nullptr, &size);
    } else {
      std::vector<char> buf(kMaxValueNameLength + 1);
      DWORD len = static_cast<DWORD>(buf.size());
      rc = RegEnumValue(key, index, buf.data(), &len, type, nullptr, &size);
      if (rc == ERROR_SUCCESS) *outName = std::string(buf.data(), len);
    }
    if (rc != ERROR_SUCCESS) return rc;
    data->assign(size, 0);
    if (name) {
      rc = RegQueryValue(key, *name, type, data->data(), &size);
    } else {
      std::vector<char> buf(kMaxValueNameLength + 1);
      DWORD len = static_cast<DWORD>(buf.size());
      rc = RegEnumValue(key, index, buf.data(), &len, type, data->data(), &size);
    }
    if (rc == ERROR_MORE_DATA) continue;  // changed in between: ask again
    if (rc == ERROR_SUCCESS) data->resize(size);
    return rc;
  }
}

// The name as stored, which may differ in case from the one asked for.
std::string StoredValueName(HKEY key, const std::string& asked) {
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::vector<char> buf(kMaxValueNameLength + 1);
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    if (RegEnumValue(key, i, buf.data(), &len, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return asked;
    std::string name(buf.data(), len);
    if (fold(name) == fold(asked)) return name;
  }
}

int Query(const Args& args) {
  if (args.positional.size() != 1 || args.type || args.data || args.tree)
    return Usage("query takes KEY [--value NAME]");
  KeyArg k;
  if (!ParseKey(args.positional[0], &k)) return Usage("unknown root in key " + args.positional[0]);
  HKEY key;
  LONG rc = RegOpenKey(k.root, k.path, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return Fail(k.display, rc);
  int status = kOk;
  std::cout << k.display << "\n";
  if (args.value) {
    DWORD type = 0;
    std::vector<uint8_t> data;
    rc = ReadValue(key, &*args.value, 0, nullptr, &type, &data);
    if (rc == ERROR_SUCCESS) {
      PrintValue(StoredValueName(key, *args.value), type, data);
    } else {
      status = Fail(k.display + " value \"" + *args.value + "\"", rc);
    }
  } else {
    for (DWORD i = 0;; ++i) {
      std::string name;
      DWORD type = 0;
      std::vector<uint8_t> data;
      rc = ReadValue(key, nullptr, i, &name, &type, &data);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        status = Fail(k.display, rc);
        break;
      }
      PrintValue(name, type, data);
    }
    bool first = true;
    for (DWORD i = 0; status == kOk; ++i) {
      char name[kMaxKeyNameLength + 1];
      DWORD len = sizeof name;
      rc = RegEnumKey(key, i, name, &len);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        status = Fail(k.display, rc);
        break;
      }
      if (first) std::cout << "\n";
      first = false;
      std::cout << k.display << "\\" << std::string(name, len) << "\n";
    }
  }
  RegCloseKey(key);
  return status;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

// Turns --data into the bytes of the type; returns an error text or empty.
std::string EncodeData(DWORD type, const std::string& text, std::vector<uint8_t>* out) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      *out = Utf8ToRegSz(text);
      return "";
    case REG_MULTI_SZ: {
      out->clear();
      size_t pos = 0;
      while (pos < text.size()) {
        size_t sep = text.find("\\0", pos);
        if (sep == std::string::npos) sep = text.size();
        std::vector<uint8_t> item = Utf8ToRegSz(text.substr(pos, sep - pos));
        out->insert(out->end(), item.begin(), item.end());
        pos = sep + 2;
      }
      out->push_back(0);
      out->push_back(0);
      return "";
    }
    case REG_DWORD:
    case REG_QWORD: {
      uint64_t v = 0;
      const bool dword = type == REG_DWORD;
      if (text.empty()) {
        v = 0;
      } else if (!ParseNumber(text, dword ? 0xFFFFFFFFull : ~0ull, &v)) {
        return "--data must be a " + std::string(dword ? "32" : "64") +
               "-bit number (decimal or 0x hex): " + text;
      }
      out->clear();
      for (int i = 0; i < (dword ? 4 : 8); ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
      return "";
    }
    default: {
      std::string digits;
      for (char c : text) {
        if (c == ',' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "--data must be hex digits: " + text;
        digits += c;
      }
      if (digits.size() % 2) return "--data needs two hex digits per byte: " + text;
      out->clear();
      for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
      return "";
    }
  }
}

int Add(const Args& args) {
  if (args.positional.size() != 1 || args.tree)
    return Usage("add takes KEY [--value NAME] [--type TYPE] [--data TEXT]");
  KeyArg k;
  if (!ParseKey(args.positional[0], &k)) return Usage("unknown root in key " + args.positional[0]);
  const bool setValue = args.value || args.type || args.data;
  DWORD type = REG_SZ;
  std::vector<uint8_t> data;
  if (setValue) {
    if (args.type) {
      bool known = false;
      for (const TypeName& t : kTypes) {
        if (*args.type == t.name) {
          type = t.type;
          known = true;
        }
      }
      if (!known) return Usage("unknown type " + *args.type);
    }
    std::string error = EncodeData(type, args.data.value_or(""), &data);
    if (!error.empty()) return Usage(error);
  }
  // The key and its value are one change: one write, or none.
  std::string failed = k.display;
  LONG rc = RegTransact([&]() -> LONG {
    HKEY key;
    LONG rc = RegCreateKey(k.root, k.path, REG_OPTION_NON_VOLATILE, KEY_WRITE, &key, nullptr);
    if (rc != ERROR_SUCCESS || !setValue) {
      if (rc == ERROR_SUCCESS) RegCloseKey(key);
      return rc;
    }
    const std::string name = args.value.value_or("");
    rc = RegSetValue(key, name, type, data.data(), static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS) failed += " value \"" + name + "\"";
    RegCloseKey(key);
    return rc;
  });
  return rc == ERROR_SUCCESS ? kOk : Fail(failed, rc);
}

int Delete(const Args& args) {
  if (args.positional.size() != 1 || args.type || args.data || (args.tree && args.value))
    return Usage("delete takes KEY [--value NAME] or KEY [--tree]");
  KeyArg k;
  if (!ParseKey(args.positional[0], &k)) return Usage("unknown root in key " + args.positional[0]);
  if (args.value) {
    HKEY key;
    LONG rc = RegOpenKey(k.root, k.path, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return Fail(k.display, rc);
    rc = RegDeleteValue(key, *args.value);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return Fail(k.display + " value \"" + *args.value + "\"", rc);
    return kOk;
  }
  if (k.path.empty()) return Usage("a root key cannot be deleted");
  LONG rc = args.tree ? RegDeleteTree(k.root, k.path) : RegDeleteKey(k.root, k.path);
  if (rc == ERROR_ACCESS_DENIED && !args.tree) {
    HKEY key;
    DWORD subKeys = 0;
    if (RegOpenKey(k.root, k.path, KEY_READ, &key) == ERROR_SUCCESS) {
      RegQueryInfoKey(key, &subKeys, nullptr, nullptr, nullptr, nullptr);
      RegCloseKey(key);
    }
    if (subKeys) {
      std::cerr << "reg: " << k.display << " has subkeys; use --tree to delete them too\n";
      return kFailed;
    }
  }
  if (rc != ERROR_SUCCESS) return Fail(k.display, rc);
  return kOk;
}

// The lines left out by --skip-bad-lines, each with its number.
void ListSkipped(const RegFile& file) {
  for (const RegFileSkip& skip : file.skipped)
    std::cerr << "reg: " << file.source << ":" << skip.line << ": " << skip.what << " (skipped)\n";
}

// Reads the file given on the command line in bounded steps, its header
// first; returns an error text or empty. A directory or an unreadable file is
// refused with the system's reason, a file that is no .reg file or is too
// long as the reader says it.
std::string ReadInputFile(const std::string& path, const RegFileOptions& options, std::string* bytes) {
  if (std::filesystem::is_directory(path)) return "cannot read " + path + ": " + std::strerror(EISDIR);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  std::string error;
  const RegFileRead read = ReadRegFile(fd, path, options, bytes, &error);
  ::close(fd);
  return read == RegFileRead::kOk ? "" : error;
}

int Import(const Args& args) {
  if (args.positional.size() != 1 || args.value || args.type || args.data || args.tree)
    return Usage("import takes [--skip-bad-lines] FILE");
  const std::string& path = args.positional[0];
  RegFileOptions options;
  options.terminateStrings = true;
  options.ansiCodePage = GetACP();
  options.skipBadLines = args.skipBadLines;
  options.fromOutside = true;
  std::string bytes;
  std::string error = ReadInputFile(path, options, &bytes);
  RegFile file;
  if (error.empty()) ParseRegFile(bytes, path, &file, &error, options);
  if (!error.empty()) {
    std::cerr << "reg: " << error << "\nreg: nothing was imported\n";
    return kFailed;
  }
  if (!file.olderHeader.empty()) {
    // What the format's own import does with such a file under the option.
    std::cerr << "reg: " << path << ":1: \"" << file.olderHeader
              << "\" is the header of a format older than REGEDIT4; nothing was imported\n";
    return kOk;
  }
  LONG rc = RegImport(file);
  if (rc != ERROR_SUCCESS) {
    Fail("import of " + path, rc);
    std::cerr << "reg: nothing was imported\n";
    return kFailed;
  }
  if (file.skipped.empty()) return kOk;
  ListSkipped(file);
  std::cerr << "reg: " << file.skipped.size() << (file.skipped.size() == 1 ? " line" : " lines")
            << " of " << path << " skipped; the rest was imported\n";
  return kFailed;
}

int Export(const Args& args) {
  if (args.positional.size() != 2 || args.value || args.type || args.data || args.tree)
    return Usage("export takes [--utf16] KEY FILE");
  KeyArg k;
  if (!ParseKey(args.positional[0], &k)) return Usage("unknown root in key " + args.positional[0]);
  RegFile file;
  LONG rc = RegExport(k.root, k.path, &file);
  if (rc != ERROR_SUCCESS) return Fail(k.display, rc);
  std::string text = FormatRegFile(file);
  if (args.utf16) {
    // A name stored as bytes that are not UTF-8 has no UTF-16 form; writing
    // a substitute would export a key that no longer names the stored one.
    if (!IsUtf8(text)) {
      std::cerr << "reg: " << k.display
                << " holds key or value names that are not UTF-8 text; they cannot be written as UTF-16"
                   " (export without --utf16 keeps them as they are)\n";
      return kFailed;
    }
    text = EncodeRegFileUtf16(text);
  }
  const std::string& path = args.positional[1];
  if (path == "-") {
    std::cout << text;
    return std::cout.flush() ? kOk : kFailed;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
    std::cerr << "reg: cannot write " << path << ": " << std::strerror(errno) << "\n";
    return kFailed;
  }
  return kOk;
}

// The options that belong to one command only.
std::string CheckCommandOptions(const std::string& command, const Args& args) {
  if (args.skipBadLines && command != "import") return "--skip-bad-lines belongs to import";
  if (args.utf16 && command != "export") return "--utf16 belongs to export";
  return "";
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("a command is needed");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return kOk;
  }
  if (command == "--version") {
    std::cout << POLEDRV_VERSION_LINE("reg");
    return kOk;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::cout << kHelp;
      return kOk;
    }
  }
  Args args;
  std::string error = ParseArgs(argc, argv, 2, &args);
  if (error.empty()) error = CheckCommandOptions(command, args);
  if (!error.empty()) return Usage(error);
  if (command == "query") return Query(args);
  if (command == "add") return Add(args);
  if (command == "delete") return Delete(args);
  if (command == "import") return Import(args);
  if (command == "export") return Export(args);
  return Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  return host::RunProgram("reg", [&] { return Run(argc, argv); });
}
