// The readers' form of the stored hive: every key and value one small
// record in an array, their names and data back to back in one block, and
// two hash tables that find a key's subkey or value by its name. It costs
// about as much as the file it is read from (every process that reads the
// registry holds one), where the tree of nodes that writers edit (hive.h)
// costs many times that. It is built straight from the file's lines, or
// from a tree just written, and never changes afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive.h"

namespace host::hive {

class CompactTree final : public Snapshot {
 public:
  // Reads hive text as ParseHive does (the same keys, values and order);
  // ERROR_BADDB with *error as ParseHive gives it for a malformed file.
  // The bytes are let go before the form is finished.
  static LONG Parse(std::string bytes, std::string_view source, std::shared_ptr<const CompactTree>* tree,
                    std::string* error);
  static std::shared_ptr<const CompactTree> FromTree(const Node& root);

  bool ReadKey(const Path& path, std::vector<ComputedValue>* values, std::vector<std::string>* subkeys) const override;

  // What the form holds in memory, in bytes.
  size_t MemoryBytes() const;

  // Building (Parse and FromTree). A key is its index; 0 is the root.
  static constexpr uint32_t kNone = UINT32_MAX;
  CompactTree();
  uint32_t FindSubkey(uint32_t parent, std::string_view name) const;
  std::string_view KeyName(uint32_t key) const;
  // Appends a subkey that is known to be missing.
  uint32_t AddSubkey(uint32_t parent, std::string_view name);
  // Removes the key with its subtree from its parent.
  void RemoveKey(uint32_t key);
  // quoted: bytes is the UTF-8 text of REG_SZ data (see ParsedValue).
  void SetValue(uint32_t key, std::string_view name, DWORD type, bool quoted, std::string_view bytes);
  void RemoveValue(uint32_t key, std::string_view name);
  // Gives back the room the arrays were grown by.
  void Finish();

 private:
  // Both records name their owner (a key's parent, a value's key) and their
  // siblings in the owner's list.
  struct Key {
    uint32_t name = 0;  // in text_
    uint32_t nameLength = 0;
    uint32_t owner = kNone;
    uint32_t subkeys = kNone;  // the first; its prev is the last
    uint32_t prev = kNone;
    uint32_t next = kNone;
    uint32_t values = kNone;  // the first; its prev is the last
  };
  struct Value {
    uint32_t name = 0;
    uint16_t nameLength = 0;  // at most kMaxValueNameLength
    uint16_t quoted = 0;
    DWORD type = REG_SZ;
    uint32_t data = 0;
    uint32_t dataLength = 0;
    uint32_t owner = kNone;
    uint32_t prev = kNone;
    uint32_t next = kNone;
  };
  // Open addressing over record indices, found by (owner key, folded name).
  struct Table {
    std::vector<uint32_t> slots;
    size_t used = 0;  // live and deleted slots
  };

  std::string_view Text(uint32_t at, uint32_t length) const { return std::string_view(text_).substr(at, length); }
  uint32_t Store(std::string_view bytes);
  template <class Record>
  static void Link(std::vector<Record>& records, uint32_t* first, uint32_t item);
  template <class Record>
  static void Unlink(std::vector<Record>& records, uint32_t* first, uint32_t item);
  // The record named name in the owner's list that starts at first.
  template <class Record>
  uint32_t Find(const std::vector<Record>& records, uint32_t first, const Table& table, uint32_t owner,
                std::string_view name) const;
  // Appends a record named name of the owner, known to be missing, to the
  // records and the table; the caller links it into the owner's list.
  template <class Record>
  uint32_t Append(std::vector<Record>& records, Table& table, uint32_t owner, std::string_view name, bool isKey);
  uint32_t FindValue(uint32_t key, std::string_view name) const;
  template <class Match>
  uint32_t Probe(const Table& table, size_t hash, Match match) const;
  static void Reserve(Table& table, size_t items);
  void Insert(Table& table, size_t hash, uint32_t item, bool isKey);
  void Erase(Table& table, size_t hash, uint32_t item);
  size_t KeyHash(uint32_t key) const;
  size_t ValueHash(uint32_t value) const;

  std::string text_;
  std::vector<Key> keys_;
  std::vector<Value> values_;
  Table keyTable_, valueTable_;
};

}  // namespace host::hive
