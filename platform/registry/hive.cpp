#include "registry/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "registry/compact_tree.h"
#include "sys/debug.h"
#include "sys/processes.h"

namespace host::hive {
namespace {

thread_local std::string lastError;

// The tree the open transaction of this thread edits (null outside one).
struct Transaction {
  std::shared_ptr<Node> tree;
  bool changed = false;
};
thread_local Transaction* transaction = nullptr;

// How long a writer waits for the hive lock: a change takes milliseconds, so
// a lock held this long is stuck (a writer stopped in a debugger, or a body
// waiting for something it must not), and the caller (setup, the udev rule's
// scan of a display just plugged in) gets a failure naming it rather than
// hanging with it.
constexpr int64_t kLockWaitMs = 10000;
// A waiting writer tries again after 1 ms, then twice as long each time up to
// 16 ms: soon after a short change, and without spinning behind a long one.
constexpr int64_t kLockFirstRetryMs = 1;
constexpr int64_t kLockLastRetryMs = 16;

// Symbolic links followed to find the file a hive link names, as the kernel's
// own limit on a path lookup.
constexpr int kMaxLinkHops = 40;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The parsed hive of this process, valid while the file at `path` is still
// the one held open by `fd`, with the same size and mtime.
struct Cache {
  std::mutex mutex;
  std::string path;
  int fd = -1;
  struct stat st {};
  std::shared_ptr<const Snapshot> tree;
  LONG status = ERROR_SUCCESS;
  std::string error;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // outlives every static destructor
  return *cache;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void Store(const std::string& path, Fd& fd, const struct stat& st,
           std::shared_ptr<const Snapshot> tree, LONG status, const std::string& error) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.fd >= 0) ::close(c.fd);
  c.path = path;
  c.fd = fd.Release();
  c.st = st;
  c.tree = std::move(tree);
  c.status = status;
  c.error = error;
}

std::shared_ptr<const Snapshot> EmptyTree() {
  static const std::shared_ptr<const Snapshot> empty = std::make_shared<CompactTree>();
  return empty;
}

// A tree of nodes as readers see it: a transaction's.
class NodeSnapshot final : public Snapshot {
 public:
  explicit NodeSnapshot(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  bool ReadKey(const Path& path, std::vector<ComputedValue>* values,
               std::vector<std::string>* subkeys) const override {
    const Node* key = Descend(*root_, path);
    if (!key) return false;
    values->insert(values->end(), key->values.begin(), key->values.end());
    for (const Node& sub : key->subkeys) subkeys->push_back(sub.name);
    return true;
  }

 private:
  std::shared_ptr<const Node> root_;
};

LONG ReadError(const std::string& path, int err) {
  SetLastError("cannot read " + path + ": " + std::strerror(err));
  return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

LONG WriteError(const std::string& what, int err) {
  SetLastError(what + ": " + std::strerror(err));
  return err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// Parses the open hive into a fresh tree. A hive longer than
// kMaxRegFileBytes is malformed: it is refused before it costs more.
LONG ParseOpen(int fd, const std::string& path, std::shared_ptr<Node>* tree, std::string* error) {
  std::string bytes;
  switch (ReadRegFile(fd, path, RegFileOptions{}, &bytes, error)) {
    case RegFileRead::kCannotRead: return ERROR_CANTREAD;
    case RegFileRead::kRefused: return ERROR_BADDB;
    case RegFileRead::kOk: break;
  }
  return ParseHive(bytes, path, tree, error);
}

// The same for a reader, into the compact form.
LONG ParseOpenCompact(int fd, const std::string& path, std::shared_ptr<const CompactTree>* tree, std::string* error) {
  std::string bytes;
  switch (ReadRegFile(fd, path, RegFileOptions{}, &bytes, error)) {
    case RegFileRead::kCannotRead: return ERROR_CANTREAD;
    case RegFileRead::kRefused: return ERROR_BADDB;
    case RegFileRead::kOk: break;
  }
  return CompactTree::Parse(std::move(bytes), path, tree, error);
}

// The tree as a file, keys in depth-first order. The walk keeps its own stack:
// the tree may be as deep as kMaxKeyDepth.
RegFile ToRegFile(const Node& root) {
  RegFile file;
  auto add = [&file](const std::string& path, const Node& key) {
    RegFileKey section;
    section.path = path;
    for (const ComputedValue& v : key.values) {
      RegFileValue value;
      value.name = v.name;
      value.type = v.type;
      value.data = v.data;
      section.values.push_back(std::move(value));
    }
    file.keys.push_back(std::move(section));
  };
  struct Frame {
    const Node* key;
    size_t next;        // the subkey to visit next
    size_t pathLength;  // of the key's own path
  };
  std::string path = "HKEY_LOCAL_MACHINE";
  if (!root.values.empty()) add(path, root);
  std::vector<Frame> stack{{&root, 0, path.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const Node& sub = top.key->subkeys[top.next++];
    path.resize(top.pathLength);
    path += '\\';
    path += sub.name;
    add(path, sub);
    stack.push_back({&sub, 0, path.size()});
  }
  return file;
}

// The file a hive path names: a symbolic link is followed to its target (which
// may not exist yet), so that replacing the file keeps the link.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    if (target.front() != '/') {
      size_t slash = path.find_last_of('/');
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = std::move(target);
  }
  return path;
}

// Removes a temporary file unless it was renamed into place.
struct TempFile {
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The modes of what the registry makes: every user reads the registry
// (the point-of-sale application runs as an ordinary user), only its owner
// writes it. Set whatever the umask of the process that made them, which
// would otherwise shut the other users out (a root shell's 077).
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;

// Creates the registry directory and its missing parents, with their mode.
bool MakeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
    return false;
  if (::mkdir(dir.c_str(), kDirectoryMode) != 0) return errno == EEXIST;
  return ::chmod(dir.c_str(), kDirectoryMode) == 0;
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool PathHasPrefix(const Path& path, const Path& prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!NamesEqual(path[i], prefix[i])) return false;
  return true;
}

namespace {

using Index = std::unordered_map<std::string, size_t>;

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Fold(c);
  return folded;
}

// The index is trusted only while it covers the whole list: a list edited
// without it is searched in full.
template <class List>
auto* FindNamed(List& list, const Index& index, std::string_view name) {
  using Item = decltype(&*list.begin());
  if (index.size() == list.size()) {
    auto it = index.find(Folded(name));
    if (it == index.end()) return static_cast<Item>(nullptr);
    if (it->second < list.size() && NamesEqual(list[it->second].name, name))
      return static_cast<Item>(&list[it->second]);
  }
  for (auto& item : list)
    if (NamesEqual(item.name, name)) return static_cast<Item>(&item);
  return static_cast<Item>(nullptr);
}

template <class List>
void Reindex(const List& list, Index* index) {
  index->clear();
  for (size_t i = 0; i < list.size(); ++i) index->emplace(Folded(list[i].name), i);
}

template <class List>
auto& AppendNamed(List& list, Index* index, std::string_view name) {
  if (index->size() != list.size()) Reindex(list, index);
  list.emplace_back();
  list.back().name = std::string(name);
  index->emplace(Folded(name), list.size() - 1);
  return list.back();
}

// Erases the item named name; false when there is none.
template <class List>
bool EraseNamed(List& list, Index* index, std::string_view name) {
  auto* item = FindNamed(list, *index, name);
  if (!item) return false;
  list.erase(list.begin() + (item - list.data()));
  Reindex(list, index);
  return true;
}

}  // namespace

const Node* FindSubkey(const Node& key, std::string_view name) {
  return FindNamed(key.subkeys, key.subkeyIndex, name);
}
Node* FindSubkey(Node& key, std::string_view name) {
  return FindNamed(key.subkeys, key.subkeyIndex, name);
}
const ComputedValue* FindValue(const Node& key, std::string_view name) {
  return FindNamed(key.values, key.valueIndex, name);
}
ComputedValue* FindValue(Node& key, std::string_view name) {
  return FindNamed(key.values, key.valueIndex, name);
}
Node& AddSubkey(Node& key, std::string_view name) {
  return AppendNamed(key.subkeys, &key.subkeyIndex, name);
}
bool RemoveValue(Node& key, std::string_view name) {
  return EraseNamed(key.values, &key.valueIndex, name);
}

const Node* Descend(const Node& root, const Path& path, size_t from) {
  const Node* node = &root;
  for (size_t i = from; node && i < path.size(); ++i) node = FindSubkey(*node, path[i]);
  return node;
}

Node* Descend(Node& root, const Path& path, bool create, bool* created) {
  if (path.size() > kMaxKeyDepth) return nullptr;
  Node* node = &root;
  for (const std::string& name : path) {
    Node* next = FindSubkey(*node, name);
    if (!next) {
      if (!create) return nullptr;
      next = &AddSubkey(*node, name);
      if (created) *created = true;
    }
    node = next;
  }
  return node;
}

bool RemoveKey(Node& root, const Path& path) {
  if (path.empty()) return false;
  Node* parent = Descend(root, Path(path.begin(), path.end() - 1), false, nullptr);
  return parent && EraseNamed(parent->subkeys, &parent->subkeyIndex, path.back());
}

void SetValue(Node& key, std::string_view name, DWORD type, std::vector<uint8_t> data) {
  ComputedValue* v = FindValue(key, name);
  if (!v) v = &AppendNamed(key.values, &key.valueIndex, name);
  v->type = type;
  v->data = std::move(data);
}

Path SectionPath(const std::string& sectionPath) {
  Path path;
  HKEY root = nullptr;
  std::string below;
  if (!SplitRootPath(sectionPath, &root, &below)) return path;
  if (root == HKEY_CLASSES_ROOT) path = {"SOFTWARE", "Classes"};
  size_t pos = 0;
  while (pos < below.size()) {
    size_t next = below.find('\\', pos);
    if (next == std::string::npos) next = below.size();
    if (next > pos) path.push_back(below.substr(pos, next - pos));
    pos = next + 1;
  }
  return path;
}

LONG ApplyRegFile(const RegFile& file, Node& root) {
  for (const RegFileKey& section : file.keys) {
    Path path = SectionPath(section.path);
    if (section.remove) {
      RemoveKey(root, path);
      continue;
    }
    Node* key = Descend(root, path, true, nullptr);
    if (!key) {
      SetLastError(file.source + ":" + std::to_string(section.line) + ": key path deeper than " +
                   std::to_string(kMaxKeyDepth) + " levels");
      return ERROR_INVALID_PARAMETER;
    }
    for (const RegFileValue& v : section.values) {
      if (v.remove) {
        RemoveValue(*key, v.name);
      } else {
        SetValue(*key, v.name, v.type, v.data);
      }
    }
  }
  return ERROR_SUCCESS;
}

LONG ParseHive(std::string_view bytes, std::string_view source, std::shared_ptr<Node>* tree,
               std::string* error) {
  RegFile file;
  if (!ParseRegFile(bytes, source, &file, error)) return ERROR_BADDB;
  auto root = std::make_shared<Node>();
  root->name = "HKEY_LOCAL_MACHINE";
  if (ApplyRegFile(file, *root) != ERROR_SUCCESS) {
    *error = RegLastError();
    return ERROR_BADDB;
  }
  *tree = std::move(root);
  return ERROR_SUCCESS;
}

std::string HivePath() { return RegistryDirectory() + "/HKLM.reg"; }

namespace {

// Tells the debug output why the registry cannot be read, once for each new
// reason: the service object and the control object only pass on a result
// code, and their callers read the hive several times a second.
void ReportReadFailure(const std::string& reason) {
  static std::mutex mutex;
  static std::string lastReported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (reason == lastReported) return;
    lastReported = reason;
  }
  OutputDebugString("registry: " + reason + "\n");
}

LONG LoadFile(std::shared_ptr<const Snapshot>* root) {
  const std::string path = HivePath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // No registry yet; a registry "directory" that is a file is an error.
    if (errno == ENOENT) {
      *root = EmptyTree();
      return ERROR_SUCCESS;
    }
    return ReadError(path, errno);
  }
  Cache& c = TheCache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.fd >= 0 && c.path == path && SameFile(c.st, st)) {
      if (c.status != ERROR_SUCCESS) SetLastError(c.error);
      *root = c.tree;
      return c.status;
    }
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT) {
      *root = EmptyTree();
      return ERROR_SUCCESS;
    }
    return ReadError(path, errno);
  }
  if (::fstat(fd.fd, &st) != 0) return ReadError(path, errno);
  std::shared_ptr<const CompactTree> tree;
  std::string error;
  LONG rc = ParseOpenCompact(fd.fd, path, &tree, &error);
  if (rc == ERROR_CANTREAD) {
    SetLastError(error);
    return rc;
  }
  Store(path, fd, st, tree, rc, error);
  if (rc != ERROR_SUCCESS) SetLastError(error);
  *root = std::move(tree);
  return rc;
}

}  // namespace

LONG Load(std::shared_ptr<const Snapshot>* root) {
  if (transaction) {
    *root = std::make_shared<NodeSnapshot>(transaction->tree);
    return ERROR_SUCCESS;
  }
  LONG rc = LoadFile(root);
  if (rc != ERROR_SUCCESS) ReportReadFailure(lastError);
  return rc;
}

namespace {

// Writes the tree over the hive at path (the holder of the lock only): a
// temporary file beside the file the hive names, synced, then renamed over it.
LONG Write(const std::string& path, int currentFd, std::shared_ptr<Node> tree) {
  // Renaming would replace a hive even where its own permissions forbid
  // writing it, so those are checked first.
  if (currentFd >= 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return WriteError("cannot write " + path, errno);
  // The text is made before the temporary file exists, so that running out
  // of memory leaves nothing behind.
  const std::string text = FormatRegFile(ToRegFile(*tree));
  // A longer hive could not be read back: the change is refused instead.
  if (text.size() > kMaxRegFileBytes) {
    SetLastError("cannot write " + path + ": the change would make it " + std::to_string(text.size()) +
                 " bytes long, past " + std::to_string(kMaxRegFileBytes >> 20) + " MiB (" +
                 std::to_string(kMaxRegFileBytes) + " bytes), the limit of a registry file");
    return ERROR_CANTWRITE;
  }
  const std::string target = FollowLinks(path);
  const size_t slash = target.find_last_of('/');
  const std::string targetDir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);

  // Only the holder of the lock writes the temporary file, so a leftover one
  // is from a writer that died and can be truncated.
  TempFile tmp{target + ".tmp"};
  Fd out(::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (out.fd < 0) {
    tmp.keep = true;  // nothing was made
    return WriteError("cannot write " + tmp.path, errno);
  }
  // The new file keeps the permissions (and, for root, the owner) of the
  // old; a first one gets the registry's mode.
  struct stat old;
  if (currentFd < 0 || ::fstat(currentFd, &old) != 0) {
    ::fchmod(out.fd, kFileMode);
  } else {
    ::fchmod(out.fd, old.st_mode & 07777);
    if (::geteuid() == 0 && ::fchown(out.fd, old.st_uid, old.st_gid) != 0) {
      // Keeping root as the owner is harmless.
    }
  }
  if (!WriteAll(out.fd, text) || ::fsync(out.fd) != 0)
    return WriteError("cannot write " + tmp.path, errno);
  struct stat st;
  if (::fstat(out.fd, &st) != 0 || ::rename(tmp.path.c_str(), target.c_str()) != 0)
    return WriteError("cannot replace " + target, errno);
  tmp.keep = true;
  Fd dirFd(::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd >= 0) ::fsync(dirFd.fd);
  // What this process reads next is the tree just written, in the readers' form.
  Store(path, out, st, CompactTree::FromTree(*tree), ERROR_SUCCESS, std::string());
  return ERROR_SUCCESS;
}

// The bound of a writer's wait for the hive lock (tests shorten it).
std::atomic<int64_t> lockWaitMs{kLockWaitMs};

// Which process holds the lock, for the message that gives up on it.
std::string LockHolderText(const std::string& lockPath) {
  const pid_t holder = LockHolder(lockPath);
  if (holder <= 0) return "";
  const std::string name = ProcessName(holder);
  return " (process " + std::to_string(holder) + (name.empty() ? "" : ", " + name) + ")";
}

// Takes the hive lock for a writer. Only a descriptor open for writing takes
// it: a lock file that anyone may open would let any reader of the registry
// hold every writer off. The file therefore grants no reading without
// writing; one made by an older version (readable by all) is tightened by
// its owner. The wait is bounded and the failure names the holder.
LONG LockHive(const std::string& lockPath, Fd* lockFd) {
  lockFd->fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd->fd < 0) return WriteError("cannot lock the registry " + lockPath, errno);
  struct stat st;
  if (::fstat(lockFd->fd, &st) == 0 && st.st_uid == ::geteuid()) {
    mode_t mode = st.st_mode & 07777;
    if (!(mode & S_IWGRP)) mode &= ~S_IRGRP;
    if (!(mode & S_IWOTH)) mode &= ~S_IROTH;
    if (mode != (st.st_mode & 07777) && ::fchmod(lockFd->fd, mode) != 0) {
      // Still locked the same way; a reader may then keep writers waiting.
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto bound = std::chrono::milliseconds(lockWaitMs.load());
  auto pause = std::chrono::milliseconds(kLockFirstRetryMs);
  while (::flock(lockFd->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return WriteError("cannot lock the registry " + lockPath, errno);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= bound) {
      const int64_t ms = bound.count();
      SetLastError("cannot change the registry: its lock " + lockPath + " has been held by another writer for " +
                   (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                   LockHolderText(lockPath) + "; end that program, or try again when it is done");
      return ERROR_ACCESS_DENIED;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, bound - waited));
    pause = std::min(pause * 2, std::chrono::milliseconds(kLockLastRetryMs));
  }
  return ERROR_SUCCESS;
}

// Clears the transaction of this thread however its body ends.
struct TransactionScope {
  explicit TransactionScope(Transaction* t) { transaction = t; }
  ~TransactionScope() { transaction = nullptr; }
};

}  // namespace

LONG Modify(const std::function<LONG(Node& root, bool* changed)>& change) {
  if (transaction) {
    bool changed = false;
    LONG rc = change(*transaction->tree, &changed);
    transaction->changed = transaction->changed || changed;
    return rc;
  }
  return Transact([&] { return Modify(change); });
}

LONG Transact(const std::function<LONG()>& body) {
  if (transaction) return body();
  const std::string dir = RegistryDirectory();
  const std::string path = dir + "/HKLM.reg";
  if (!MakeDirectories(dir)) return WriteError("cannot create the registry directory " + dir, errno);
  Fd lockFd;
  if (LONG rc = LockHive(dir + "/HKLM.lock", &lockFd); rc != ERROR_SUCCESS) return rc;

  Transaction work;
  Fd current(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (current.fd >= 0) {
    std::string error;
    LONG rc = ParseOpen(current.fd, path, &work.tree, &error);
    if (rc != ERROR_SUCCESS) {
      SetLastError(error + (rc == ERROR_BADDB ? " (the file is left unchanged)" : ""));
      ReportReadFailure(error);
      return rc;
    }
  } else if (errno == ENOENT) {
    work.tree = std::make_shared<Node>();
    work.tree->name = "HKEY_LOCAL_MACHINE";
  } else {
    return ReadError(path, errno);
  }

  LONG rc;
  {
    TransactionScope scope(&work);
    rc = body();
  }
  if (rc != ERROR_SUCCESS || !work.changed) return rc;
  return Write(path, current.fd, std::move(work.tree));
}

void SetLockWaitMs(int64_t ms) { lockWaitMs = ms; }

void SetLastError(std::string text) { lastError = std::move(text); }
void ClearLastError() { lastError.clear(); }

}  // namespace host::hive

namespace host {
std::string RegLastError() { return hive::lastError; }
}  // namespace host
