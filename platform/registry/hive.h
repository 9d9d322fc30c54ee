// Storage of the HKEY_LOCAL_MACHINE hive (HKEY_CLASSES_ROOT lives inside it as
// SOFTWARE\Classes): the in-memory key tree, and the file HKLM.reg in the
// registry directory that holds it.
//
// Readers take a parsed snapshot without any lock: writers replace the file by
// rename, so a reader sees the old file or the new one, never a torn one. The
// snapshot is in a compact form (compact_tree.h) and cached per process; the cache keeps the parsed file open, so the
// file's inode cannot be reused while it is cached and (device, inode, size,
// mtime) identifies the content. Writers serialise on an advisory lock on
// HKLM.lock, which only they can open (readers take no lock at all), wait
// for it a bounded time, re-read the file under it, and write a temporary
// file that is synced and renamed over the hive. A hive that is a symbolic link is written
// through to the file it points at, which keeps the link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/regfile.h"
#include "registry/registry.h"

namespace host::hive {

// The stored tree uses the same record as computed keys: a name, values and
// subkeys in the order they were first stored.
using Node = ComputedKey;
using Path = std::vector<std::string>;

// Key and value names compare with ASCII case folding.
bool NamesEqual(std::string_view a, std::string_view b);
bool PathHasPrefix(const Path& path, const Path& prefix);

const Node* FindSubkey(const Node& key, std::string_view name);
Node* FindSubkey(Node& key, std::string_view name);
const ComputedValue* FindValue(const Node& key, std::string_view name);
ComputedValue* FindValue(Node& key, std::string_view name);
const Node* Descend(const Node& root, const Path& path, size_t from = 0);
// Walks down, creating missing keys when create is set; *created tells
// whether any key was added. Null for a path deeper than kMaxKeyDepth.
Node* Descend(Node& root, const Path& path, bool create, bool* created);
// Appends a subkey or a value that is known to be missing, keeping the index.
Node& AddSubkey(Node& key, std::string_view name);
// Removes the key at path with its subtree; false when it does not exist.
bool RemoveKey(Node& root, const Path& path);
void SetValue(Node& key, std::string_view name, DWORD type, std::vector<uint8_t> data);
// False when the key has no such value.
bool RemoveValue(Node& key, std::string_view name);

// Path below HKEY_LOCAL_MACHINE of a file section ("HKEY_CLASSES_ROOT\\X"
// gives SOFTWARE, Classes, X).
Path SectionPath(const std::string& sectionPath);
// ERROR_INVALID_PARAMETER, with RegLastError() naming the line, for a section
// deeper than kMaxKeyDepth; the sections before it stay applied.
LONG ApplyRegFile(const RegFile& file, Node& root);

// A hive's text as a tree; source names the text in *error
// ("SOURCE:LINE: what"). ERROR_BADDB when it is malformed.
LONG ParseHive(std::string_view bytes, std::string_view source, std::shared_ptr<Node>* tree,
               std::string* error);

// What a reader holds of the stored tree: the hive as it was read, in the
// compact form of compact_tree.h, or a tree of nodes (a transaction's).
class Snapshot {
 public:
  virtual ~Snapshot() = default;
  // The key at path: its values (appended to *values) and the names of its
  // subkeys (to *subkeys), in stored order. False when there is no such key.
  virtual bool ReadKey(const Path& path, std::vector<ComputedValue>* values,
                       std::vector<std::string>* subkeys) const = 0;
};

// The current stored tree (never null on success). Errors: ERROR_BADDB for a
// malformed file, ERROR_ACCESS_DENIED or ERROR_CANTREAD when it cannot be
// read; RegLastError() tells more, and the debug output tells each new
// reason once. Inside a transaction of this thread: the transaction's tree.
LONG Load(std::shared_ptr<const Snapshot>* root);

// Read-modify-write under the hive lock. change edits the freshly read tree and
// sets *changed when there is something to store; a non-zero result from
// change is returned without writing. Errors: ERROR_ACCESS_DENIED when the
// hive or its directory cannot be written, ERROR_CANTWRITE for other I/O
// failures, ERROR_BADDB when the stored file is malformed (it is left as is).
// Inside a transaction of this thread the change edits the transaction's tree.
LONG Modify(const std::function<LONG(Node& root, bool* changed)>& change);
// See RegTransact. A writer that does not get the hive lock within 10 s
// gives ERROR_ACCESS_DENIED, naming the lock and, where the kernel tells,
// the process holding it.
LONG Transact(const std::function<LONG()>& body);
// The bound of that wait, for tests; 10 000 unless set.
void SetLockWaitMs(int64_t ms);

std::string HivePath();

void SetLastError(std::string text);
void ClearLastError();

}  // namespace host::hive
