// The readers' form of the stored hive (compact_tree.h): records in arrays,
// lists of subkeys and values linked through them in stored order, and
// open-addressing hash tables over the records by owner and folded name.
#include "registry/compact_tree.h"

#include <algorithm>

#include "registry/regfile_sink.h"

namespace host::hive {
namespace {

constexpr uint32_t kEmpty = CompactTree::kNone;
constexpr uint32_t kDeleted = CompactTree::kNone - 1;
// A table grows to twice its slots when more than three quarters are taken.
constexpr size_t kFirstSlots = 16;
// Subkeys or values read through before the table is asked.
constexpr int kShortList = 8;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the folded name, started from the owner.
size_t NameHash(uint32_t owner, std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(owner) * 0x9E3779B97F4A7C15ull);
  for (char c : name) {
    h ^= static_cast<unsigned char>(Fold(c));
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t>(h ^ (h >> 29));
}

// The parser's sections and values applied as ApplyRegFile applies them.
class Builder final : public RegFileSink {
 public:
  explicit Builder(CompactTree& tree) : tree_(tree) {}

  void Section(bool remove, HKEY root, const std::vector<std::string_view>& names, int) override {
    path_.clear();
    if (root == HKEY_CLASSES_ROOT) path_ = {"SOFTWARE", "Classes"};
    path_.insert(path_.end(), names.begin(), names.end());
    // Sections of a hive mostly share the path of the one before: the keys
    // found for it are taken again as far as the names agree.
    size_t i = 0;
    uint32_t key = 0;
    while (i < path_.size() && i < resolved_.size() && NamesEqual(tree_.KeyName(resolved_[i]), path_[i])) {
      key = resolved_[i++];
    }
    resolved_.resize(i);
    current_ = CompactTree::kNone;
    for (; i < path_.size(); ++i) {
      uint32_t child = tree_.FindSubkey(key, path_[i]);
      if (child == CompactTree::kNone) {
        if (remove) return;  // nothing to delete
        child = tree_.AddSubkey(key, path_[i]);
      }
      key = child;
      resolved_.push_back(key);
    }
    if (remove) {
      tree_.RemoveKey(key);
      resolved_.clear();
      return;
    }
    current_ = key;
  }

  void Value(const ParsedValue& value) override {
    if (current_ == CompactTree::kNone) return;  // the values of a [-KEY] section
    if (value.remove) {
      tree_.RemoveValue(current_, value.name);
      return;
    }
    const std::string_view bytes =
        value.quoted ? value.text
                     : std::string_view(reinterpret_cast<const char*>(value.data->data()), value.data->size());
    tree_.SetValue(current_, value.name, value.type, value.quoted, bytes);
  }

 private:
  CompactTree& tree_;
  std::vector<std::string_view> path_;
  std::vector<uint32_t> resolved_;  // the keys of the last section's path
  uint32_t current_ = CompactTree::kNone;
};

// Lines of 8-bit text that begin with c, for the room to reserve.
size_t LinesStartingWith(std::string_view text, std::string_view starts) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    if (starts.find(text[at]) != std::string_view::npos) ++count;
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return count;
}

}  // namespace

CompactTree::CompactTree() { keys_.emplace_back(); }

LONG CompactTree::Parse(std::string bytes, std::string_view source, std::shared_ptr<const CompactTree>* tree,
                        std::string* error) {
  auto built = std::make_shared<CompactTree>();
  // Arrays that grow by doubling copy themselves on the way, while the
  // file's text is still held: they get their room first. Room reserved
  // costs only the pages used, and Finish gives back the rest. The names
  // and data are parts of the text; a value line makes a value at most, and
  // a section line as a rule one key (the keys above it were sections
  // before). UTF-16 text is not counted: its arrays just grow.
  built->text_.reserve(bytes.size());
  if (!(bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF)) {
    const size_t sections = LinesStartingWith(bytes, "["), values = LinesStartingWith(bytes, "\"@");
    built->keys_.reserve(2 * sections + 16);
    built->values_.reserve(values);
    // A table is filled when it is made: it gets room for the rule.
    Reserve(built->keyTable_, sections + 16);
    Reserve(built->valueTable_, values);
  }
  Builder builder(*built);
  RegFile rest;
  if (!ParseRegFileInto(bytes, source, builder, &rest, error)) return ERROR_BADDB;
  // The file's text goes before the form is trimmed, which copies.
  std::string().swap(bytes);
  built->Finish();
  *tree = std::move(built);
  return ERROR_SUCCESS;
}

std::shared_ptr<const CompactTree> CompactTree::FromTree(const Node& root) {
  auto built = std::make_shared<CompactTree>();
  struct Frame {
    const Node* node;
    uint32_t key;
  };
  // The walk keeps its own stack: the tree may be as deep as kMaxKeyDepth.
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    for (const ComputedValue& v : frame.node->values) {
      built->SetValue(frame.key, v.name, v.type, false,
                      std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    }
    // Every subkey is added before any is walked, so that they keep their order.
    const size_t first = stack.size();
    for (const Node& sub : frame.node->subkeys) stack.push_back({&sub, built->AddSubkey(frame.key, sub.name)});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  built->Finish();
  return built;
}

bool CompactTree::ReadKey(const Path& path, std::vector<ComputedValue>* values,
                          std::vector<std::string>* subkeys) const {
  uint32_t key = 0;
  for (const std::string& name : path) {
    key = FindSubkey(key, name);
    if (key == kNone) return false;
  }
  for (uint32_t v = keys_[key].values; v != kNone; v = values_[v].next) {
    const Value& value = values_[v];
    ComputedValue out;
    out.name = std::string(Text(value.name, value.nameLength));
    out.type = value.type;
    const std::string_view data = Text(value.data, value.dataLength);
    out.data = value.quoted ? Utf8ToRegSz(data) : std::vector<uint8_t>(data.begin(), data.end());
    values->push_back(std::move(out));
  }
  for (uint32_t s = keys_[key].subkeys; s != kNone; s = keys_[s].next) subkeys->emplace_back(KeyName(s));
  return true;
}

size_t CompactTree::MemoryBytes() const {
  return sizeof *this + text_.capacity() + keys_.capacity() * sizeof(Key) + values_.capacity() * sizeof(Value) +
         (keyTable_.slots.capacity() + valueTable_.slots.capacity()) * sizeof(uint32_t);
}

std::string_view CompactTree::KeyName(uint32_t key) const { return Text(keys_[key].name, keys_[key].nameLength); }

template <class Record>
uint32_t CompactTree::Find(const std::vector<Record>& records, uint32_t first, const Table& table, uint32_t owner,
                           std::string_view name) const {
  // A short list is read through (its records lie together), a long one
  // looked up.
  uint32_t item = first;
  for (int i = 0; i < kShortList && item != kNone; ++i, item = records[item].next) {
    if (NamesEqual(Text(records[item].name, records[item].nameLength), name)) return item;
  }
  if (item == kNone) return kNone;
  return Probe(table, NameHash(owner, name), [&](uint32_t found) {
    return records[found].owner == owner && NamesEqual(Text(records[found].name, records[found].nameLength), name);
  });
}

template <class Record>
uint32_t CompactTree::Append(std::vector<Record>& records, Table& table, uint32_t owner, std::string_view name,
                             bool isKey) {
  const auto item = static_cast<uint32_t>(records.size());
  Record record;
  record.name = Store(name);
  record.nameLength = static_cast<decltype(record.nameLength)>(name.size());
  record.owner = owner;
  records.push_back(record);
  Insert(table, NameHash(owner, name), item, isKey);
  return item;
}

uint32_t CompactTree::FindSubkey(uint32_t parent, std::string_view name) const {
  return Find(keys_, keys_[parent].subkeys, keyTable_, parent, name);
}

uint32_t CompactTree::FindValue(uint32_t key, std::string_view name) const {
  return Find(values_, keys_[key].values, valueTable_, key, name);
}

uint32_t CompactTree::AddSubkey(uint32_t parent, std::string_view name) {
  const uint32_t key = Append(keys_, keyTable_, parent, name, true);
  // Linked once appended: the append may move the keys, the owner's among them.
  Link(keys_, &keys_[parent].subkeys, key);
  return key;
}

void CompactTree::RemoveKey(uint32_t key) {
  if (key == 0) return;
  Erase(keyTable_, KeyHash(key), key);
  Unlink(keys_, &keys_[keys_[key].owner].subkeys, key);
  // Its subtree is left unreachable: the keys below hang on it alone.
}

void CompactTree::SetValue(uint32_t key, std::string_view name, DWORD type, bool quoted, std::string_view bytes) {
  uint32_t v = FindValue(key, name);
  if (v == kNone) {
    v = Append(values_, valueTable_, key, name, false);
    Link(values_, &keys_[key].values, v);
  }
  Value& value = values_[v];
  value.type = type;
  value.quoted = quoted ? 1 : 0;
  if (bytes.size() == value.dataLength && value.dataLength > 0) {
    text_.replace(value.data, bytes.size(), bytes);  // a value set again in the same size
  } else {
    value.data = Store(bytes);
    value.dataLength = static_cast<uint32_t>(bytes.size());
  }
}

void CompactTree::RemoveValue(uint32_t key, std::string_view name) {
  const uint32_t v = FindValue(key, name);
  if (v == kNone) return;
  Erase(valueTable_, ValueHash(v), v);
  Unlink(values_, &keys_[key].values, v);
}

void CompactTree::Finish() {
  // Only when it pays: a copy costs its size again while it is made.
  if (text_.capacity() > text_.size() + text_.size() / 8) text_.shrink_to_fit();
  if (keys_.capacity() > keys_.size() + keys_.size() / 8) keys_.shrink_to_fit();
  if (values_.capacity() > values_.size() + values_.size() / 8) values_.shrink_to_fit();
}

uint32_t CompactTree::Store(std::string_view bytes) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(bytes);
  return at;
}

template <class Record>
void CompactTree::Link(std::vector<Record>& records, uint32_t* first, uint32_t item) {
  records[item].next = kNone;
  if (*first == kNone) {
    *first = item;
    records[item].prev = item;
    return;
  }
  const uint32_t last = records[*first].prev;
  records[last].next = item;
  records[item].prev = last;
  records[*first].prev = item;
}

template <class Record>
void CompactTree::Unlink(std::vector<Record>& records, uint32_t* first, uint32_t item) {
  const uint32_t prev = records[item].prev, next = records[item].next;
  if (item == *first) {
    *first = next;
    if (next != kNone) records[next].prev = prev;  // the last
  } else {
    records[prev].next = next;
    if (next != kNone) {
      records[next].prev = prev;
    } else {
      records[*first].prev = prev;
    }
  }
}

template <class Match>
uint32_t CompactTree::Probe(const Table& table, size_t hash, Match match) const {
  if (table.slots.empty()) return kNone;
  const size_t mask = table.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t item = table.slots[i];
    if (item == kEmpty) return kNone;
    if (item != kDeleted && match(item)) return item;
  }
}

void CompactTree::Reserve(Table& table, size_t items) {
  size_t slots = kFirstSlots;
  while (slots * 3 < items * 4) slots *= 2;
  table.slots.assign(slots, kEmpty);
  table.used = 0;
}

void CompactTree::Insert(Table& table, size_t hash, uint32_t item, bool isKey) {
  if ((table.used + 1) * 4 > table.slots.size() * 3) {
    std::vector<uint32_t> old;
    old.swap(table.slots);
    table.slots.assign(std::max(kFirstSlots, old.size() * 2), kEmpty);
    table.used = 0;
    for (uint32_t live : old) {
      if (live == kEmpty || live == kDeleted) continue;
      Insert(table, isKey ? KeyHash(live) : ValueHash(live), live, isKey);
    }
  }
  const size_t mask = table.slots.size() - 1;
  size_t i = hash & mask;
  while (table.slots[i] != kEmpty && table.slots[i] != kDeleted) i = (i + 1) & mask;
  if (table.slots[i] == kEmpty) ++table.used;
  table.slots[i] = item;
}

void CompactTree::Erase(Table& table, size_t hash, uint32_t item) {
  const size_t mask = table.slots.size() - 1;
  for (size_t i = hash & mask; table.slots[i] != kEmpty; i = (i + 1) & mask) {
    if (table.slots[i] == item) {
      table.slots[i] = kDeleted;
      return;
    }
  }
}

size_t CompactTree::KeyHash(uint32_t key) const { return NameHash(keys_[key].owner, KeyName(key)); }

size_t CompactTree::ValueHash(uint32_t value) const {
  return NameHash(values_[value].owner, Text(values_[value].name, values_[value].nameLength));
}

}  // namespace host::hive
