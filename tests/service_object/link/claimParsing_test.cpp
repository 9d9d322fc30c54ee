// The claim's readings of answers and lists, without a display.
#include <gtest/gtest.h>

#include "claim_test_support.h"
#include "link/codePageTables.h"
#include "link/displayExchange.h"

namespace claimtest {
namespace {

using poledrv::CodePageTable;

// The reading depends on the model. KRM517 skips four header bytes and the dots and stops at a
// NUL, so the trailing "99" does not count. In a KN640 answer a space is a zero: "1 0.002" gives
// 1, 0, 0, 0, 0, 2. KT708 starts after 0x1F, reads on past a NUL, and without that byte the
// version is 0. For KR412, "1.3" is (1 * 10 - 2) * 10 + 3 = 83.
TEST(FirmwareVersion, IsBuiltByModel) {
  using namespace std::string_literals;
  // The s suffix keeps NUL bytes inside a reply. A literal is split where a digit follows a hex
  // escape, because the escape would take that digit in as well.
  struct Case {
    std::u16string model;
    std::string reply;
    int32_t version;
  } cases[] = {
      {u"KRM517", "\x7F\x01\xFE\x20"s + "2.27.001", 227001},
      {u"KRM517", "\x02\x00\x30\x41"s + "2.27.001\0"s + "99", 227001},
      {u"KN640", "\x02\x00\x30\x41"s + "1 0.002\0"s, 100002},
      {u"KN640", "\x02\x00\x30"s, 0},
      {u"KT708", "\x02\x00\x30\x41\x1F"s + "1.2\0"s + "0.003", 120003},
      {u"KT708", "\x02\x00\x30\x41"s + "1.20.003"s, 0},
      {u"KT708", "\x1F 1.2"s, 12},
      {u"KR517", "227001", 227001},
      {u"KR605", "183000", 183000},
      // Every byte counts as a digit, its value less '0': '.' is -2.
      {u"KR412", "1.3", 83},
      {u"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(poledrv::FirmwareVersionFromReply(c.model, c.reply), c.version)
        << host::Utf16ToUtf8(c.model) << " " << Hex(Bytes(c.reply.begin(), c.reply.end()));
  }
  // A garbled answer gives some number, never undefined behaviour: forty
  // nines wrap around in 32 bits to 10^40 - 1 modulo 2^32, all ones.
  EXPECT_EQ(poledrv::FirmwareVersionFromReply(u"KR412", std::string(40, '9')), -1);
}

TEST(ScreenModeList, FillsTheRecordsAndTheListText) {
  using namespace std::string_literals;
  poledrv::ScreenModeTable modes{};
  std::u16string text = u"untouched";
  // The first byte of an entry is its id, so "03x32" is mode '0' with 3 rows and 32 columns, and
  // the text leaves the id out. The NUL ends the list, so "39x99" fills nothing and the fourth
  // record keeps its zeros.
  EXPECT_EQ(poledrv::ParseScreenModeList("03x32,14x32,22x20\0"s + "39x99", modes, &text), 3);
  EXPECT_EQ(text, u"3x32,4x32,2x20");
  EXPECT_EQ(modes[0].mode, '0');
  EXPECT_EQ(modes[1].rows, 4);
  EXPECT_EQ(modes[2].columns, 20);
  EXPECT_EQ(modes[3].rows, 0);

  EXPECT_EQ(poledrv::ParseScreenModeList("\x05"s + "4x40", modes, &text), 1);
  EXPECT_EQ(text, u"4x40");
  EXPECT_EQ(modes[0].mode, 5);

  // Nine entries: the eight records take the first eight.
  std::string nine;
  for (char id = 'a'; id <= 'i'; ++id) nine += std::string(nine.empty() ? "" : ",") + id + "2x" + std::to_string(id - 'a' + 1);
  EXPECT_EQ(poledrv::ParseScreenModeList(nine, modes, &text), 8);
  EXPECT_EQ(text, u"2x1,2x2,2x3,2x4,2x5,2x6,2x7,2x8");
  EXPECT_EQ(modes[7].mode, 'h');

  // An empty list must still replace the text of the call before it.
  EXPECT_EQ(poledrv::ParseScreenModeList("\0"s, modes, &text), 0);
  EXPECT_EQ(text, u"");
}

class CodePageTableTest : public ::testing::Test {
 protected:
  void SetUp() override { poledrv::ClearCodePageTable(table_); }
  CodePageTable table_;
};

// With no index list an entry's command index is its position, but an empty field after the first
// gets -1. In a given index list an empty field counts as 0. An empty field, 0 or 997 in the page
// list leaves -1 at position 0 and 0 further on. As ':' is worth 10, "4 3:7" is ((4 * 10 + 3) * 10
// + 10) * 10 + 7 = 4407.
TEST_F(CodePageTableTest, DeviceKeyLists) {
  struct Case {
    std::u16string list;
    std::u16string indexes;
    std::string table;
  } cases[] = {
      {u"437,,850", u"", "0:{437,0} 1:{0,-1} 2:{850,2} "},
      {u"437,,850", u"0,7,2", "0:{437,0} 1:{0,7} 2:{850,2} "},
      {u"997,437", u"", "0:{-1,0} 1:{437,1} "},
      {u"", u"", "0:{-1,0} "},
      {u"0,997,1252", u"5,,9", "0:{-1,5} 1:{0,0} 2:{1252,9} "},
      // Every character from '0' to '>' is a digit; the rest are skipped.
      {u"4 3:7,cp850", u"1a", "0:{4407,1} 1:{850,1} "},
      {u"437,9320,850,860,863,865,866,852,775,737,852,1257", u"0,1,2,3,4,5,6,8,9,10,11,12",
       "0:{437,0} 1:{9320,1} 2:{850,2} 3:{860,3} 4:{863,4} 5:{865,5} 6:{866,6} 7:{852,8} 8:{775,9} "
       "9:{737,10} 10:{852,11} 11:{1257,12} "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::Utf16ToUtf8(c.list) + " / " + host::Utf16ToUtf8(c.indexes));
    poledrv::ClearCodePageTable(table_);
    poledrv::FillFromDeviceKeyLists(table_, c.list, c.indexes);
    EXPECT_EQ(TableText(table_), c.table);
  }
}

// The same 300 entries serve as pages and as command indexes. An index of 437 at position 255 also
// shows that the value is not cut to a byte, which would leave 181.
TEST_F(CodePageTableTest, ListsLongerThanTheTableAreCut) {
  std::u16string list;
  for (int i = 0; i < 300; ++i) list += u"437,";
  poledrv::FillFromDeviceKeyLists(table_, list, list);
  EXPECT_EQ(table_[255].codePage, 437);
  EXPECT_EQ(table_[255].commandIndex, 437);
}

TEST_F(CodePageTableTest, CharacterSetListHoldsTheFilledEntries) {
  poledrv::FillFromDeviceKeyLists(table_, u"437,,850,997,866", u"");
  EXPECT_EQ(poledrv::CharacterSetListText(table_), u"437,850,866,");
  poledrv::ClearCodePageTable(table_);
  EXPECT_EQ(poledrv::CharacterSetListText(table_), u"");
}

// Index 17 is held by positions 20 and 21, and the lower position wins. The optional last argument
// limits the search to that many positions from the start.
TEST_F(CodePageTableTest, CommandIndexLookupPassesOverEmptyEntries) {
  table_[3] = {1252, 16};
  table_[20] = {866, 17};
  table_[21] = {852, 17};
  EXPECT_EQ(poledrv::CodePageOfCommandIndex(table_, 16), 1252);
  EXPECT_EQ(poledrv::CodePageOfCommandIndex(table_, 17), 866);
  EXPECT_EQ(poledrv::CodePageOfCommandIndex(table_, 17, 16), -1) << "only the first 16 entries";
  EXPECT_EQ(poledrv::CodePageOfCommandIndex(table_, -1), -1) << "an empty entry is no match";
}

TEST_F(CodePageTableTest, BuiltInTablesByModelAndVersion) {
  struct Case {
    std::u16string model;
    int32_t version;
    std::u16string list;
  } cases[] = {
      {u"KR412", 12999, u"437,858,865,866,863,852,1255,1257,1253,9320,1252,"},
      {u"KRM412", 13000, u"437,9320,850,860,863,865,1252,866,852,858,1253,1255,1257,1258,"},
      {u"KR517", 226999, u"437,1252,852,1257,863,1253,1255,9320,865,866,858,1258,874,950,936,949,932,"},
      {u"KRM517", 127999, u"437,1252,852,1251,1257,863,1253,1255,9320,865,866,"},
      {u"KR605", 183000, u""},
      {u"Normal", 100, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::Utf16ToUtf8(c.model) + " " + std::to_string(c.version));
    poledrv::ClearCodePageTable(table_);
    poledrv::FillBuiltInCodePages(table_, c.model, c.version);
    EXPECT_EQ(poledrv::CharacterSetListText(table_), c.list);
  }
  // One version later than the KR517 row above, the double-byte tables begin at position 30 with
  // command index 241, and the table ends after position 33.
  poledrv::ClearCodePageTable(table_);
  poledrv::FillBuiltInCodePages(table_, u"KR517", 227000);
  EXPECT_EQ(table_[30].codePage, 950);
  EXPECT_EQ(table_[30].commandIndex, 241);
  EXPECT_EQ(table_[34].codePage, -1);
}

}  // namespace
}  // namespace claimtest
