#include "registry/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace host::hive {
namespace {

thread_local std::string lastError;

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
  std::shared_ptr<const Node> tree;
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
           std::shared_ptr<const Node> tree, LONG status, const std::string& error) {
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

std::shared_ptr<const Node> EmptyTree() {
  static const std::shared_ptr<const Node> empty = [] {
    auto n = std::make_shared<Node>();
    n->name = "HKEY_LOCAL_MACHINE";
    return std::shared_ptr<const Node>(n);
  }();
  return empty;
}

LONG ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERROR_CANTREAD;
    if (n == 0) return ERROR_SUCCESS;
    bytes->append(buf, static_cast<size_t>(n));
  }
}

LONG ReadError(const std::string& path, int err) {
  SetLastError("cannot read " + path + ": " + std::strerror(err));
  return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

LONG WriteError(const std::string& what, int err) {
  SetLastError(what + ": " + std::strerror(err));
  return err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// Parses the open hive into a fresh tree.
LONG ParseOpen(int fd, const std::string& path, std::shared_ptr<Node>* tree, std::string* error) {
  std::string bytes;
  if (ReadAll(fd, &bytes) != ERROR_SUCCESS) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return ERROR_CANTREAD;
  }
  RegFile file;
  if (!ParseRegFile(bytes, path, &file, error)) return ERROR_BADDB;
  auto root = std::make_shared<Node>();
  root->name = "HKEY_LOCAL_MACHINE";
  ApplyRegFile(file, *root);
  *tree = std::move(root);
  return ERROR_SUCCESS;
}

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
  std::function<void(const std::string&, const Node&)> walk = [&](const std::string& path,
                                                                   const Node& key) {
    for (const Node& sub : key.subkeys) {
      std::string subPath = path + "\\" + sub.name;
      add(subPath, sub);
      walk(subPath, sub);
    }
  };
  if (!root.values.empty()) add("HKEY_LOCAL_MACHINE", root);
  walk("HKEY_LOCAL_MACHINE", root);
  return file;
}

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

// Creates the registry directory and its missing parents.
bool MakeDirectories(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
    return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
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
template <class List>
auto* FindNamed(List& list, std::string_view name) {
  for (auto& item : list)
    if (NamesEqual(item.name, name)) return &item;
  return static_cast<decltype(&*list.begin())>(nullptr);
}
}  // namespace

const Node* FindSubkey(const Node& key, std::string_view name) { return FindNamed(key.subkeys, name); }
Node* FindSubkey(Node& key, std::string_view name) { return FindNamed(key.subkeys, name); }
const ComputedValue* FindValue(const Node& key, std::string_view name) {
  return FindNamed(key.values, name);
}
ComputedValue* FindValue(Node& key, std::string_view name) { return FindNamed(key.values, name); }

const Node* Descend(const Node& root, const Path& path, size_t from) {
  const Node* node = &root;
  for (size_t i = from; node && i < path.size(); ++i) node = FindSubkey(*node, path[i]);
  return node;
}

Node* Descend(Node& root, const Path& path, bool create, bool* created) {
  Node* node = &root;
  for (const std::string& name : path) {
    Node* next = FindSubkey(*node, name);
    if (!next) {
      if (!create) return nullptr;
      node->subkeys.emplace_back();
      next = &node->subkeys.back();
      next->name = name;
      if (created) *created = true;
    }
    node = next;
  }
  return node;
}

bool RemoveKey(Node& root, const Path& path) {
  if (path.empty()) return false;
  Node* parent = Descend(root, Path(path.begin(), path.end() - 1), false, nullptr);
  if (!parent) return false;
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (NamesEqual(it->name, path.back())) {
      parent->subkeys.erase(it);
      return true;
    }
  }
  return false;
}

void SetValue(Node& key, std::string_view name, DWORD type, std::vector<uint8_t> data) {
  ComputedValue* v = FindValue(key, name);
  if (!v) {
    key.values.emplace_back();
    v = &key.values.back();
    v->name = std::string(name);
  }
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

void ApplyRegFile(const RegFile& file, Node& root) {
  for (const RegFileKey& section : file.keys) {
    Path path = SectionPath(section.path);
    if (section.remove) {
      RemoveKey(root, path);
      continue;
    }
    Node* key = Descend(root, path, true, nullptr);
    for (const RegFileValue& v : section.values) {
      if (v.remove) {
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
          if (NamesEqual(it->name, v.name)) {
            key->values.erase(it);
            break;
          }
        }
      } else {
        SetValue(*key, v.name, v.type, v.data);
      }
    }
  }
}

std::string HivePath() { return RegistryDirectory() + "/HKLM.reg"; }

LONG Load(std::shared_ptr<const Node>* root) {
  const std::string path = HivePath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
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
  std::shared_ptr<Node> tree;
  std::string error;
  LONG rc = ParseOpen(fd.fd, path, &tree, &error);
  if (rc == ERROR_CANTREAD) {
    SetLastError(error);
    return rc;
  }
  Store(path, fd, st, tree, rc, error);
  if (rc != ERROR_SUCCESS) SetLastError(error);
  *root = std::move(tree);
  return rc;
}

LONG Modify(const std::function<LONG(Node& root, bool* changed)>& change) {
  const std::string dir = RegistryDirectory();
  const std::string path = dir + "/HKLM.reg";
  if (!MakeDirectories(dir)) return WriteError("cannot create the registry directory " + dir, errno);
  const std::string lockPath = dir + "/HKLM.lock";
  Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lockFd.fd < 0) lockFd.fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lockFd.fd < 0) return WriteError("cannot lock the registry " + lockPath, errno);
  while (::flock(lockFd.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return WriteError("cannot lock the registry " + lockPath, errno);
  }

  std::shared_ptr<Node> tree;
  Fd current(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (current.fd >= 0) {
    std::string error;
    LONG rc = ParseOpen(current.fd, path, &tree, &error);
    if (rc != ERROR_SUCCESS) {
      SetLastError(error + (rc == ERROR_BADDB ? " (the file is left unchanged)" : ""));
      return rc;
    }
  } else if (errno == ENOENT) {
    tree = std::make_shared<Node>();
    tree->name = "HKEY_LOCAL_MACHINE";
  } else {
    return ReadError(path, errno);
  }

  bool changed = false;
  LONG rc = change(*tree, &changed);
  if (rc != ERROR_SUCCESS || !changed) return rc;

  // Renaming would replace a hive even where its own permissions forbid
  // writing it, so those are checked first.
  if (current.fd >= 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return WriteError("cannot write " + path, errno);

  // Only the holder of the lock writes the temporary file, so a leftover one
  // is from a writer that died and can be truncated.
  const std::string tmpPath = path + ".tmp";
  Fd out(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return WriteError("cannot write " + tmpPath, errno);
  // The new file keeps the permissions (and, for root, the owner) of the old.
  struct stat old;
  if (current.fd >= 0 && ::fstat(current.fd, &old) == 0) {
    ::fchmod(out.fd, old.st_mode & 07777);
    if (::geteuid() == 0 && ::fchown(out.fd, old.st_uid, old.st_gid) != 0) {
      // Keeping root as the owner is harmless.
    }
  }
  const std::string text = FormatRegFile(ToRegFile(*tree));
  if (!WriteAll(out.fd, text) || ::fsync(out.fd) != 0) {
    int err = errno;
    ::unlink(tmpPath.c_str());
    return WriteError("cannot write " + tmpPath, err);
  }
  struct stat st;
  if (::fstat(out.fd, &st) != 0 || ::rename(tmpPath.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpPath.c_str());
    return WriteError("cannot replace " + path, err);
  }
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd >= 0) ::fsync(dirFd.fd);
  Store(path, out, st, std::move(tree), ERROR_SUCCESS, std::string());
  return ERROR_SUCCESS;
}

void SetLastError(std::string text) { lastError = std::move(text); }
void ClearLastError() { lastError.clear(); }

}  // namespace host::hive

namespace host {
std::string RegLastError() { return hive::lastError; }
}  // namespace host
