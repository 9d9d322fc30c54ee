// The readers' form of the hive: it reads every file to the keys, values and
// order the writers' tree of nodes reads it to, and it costs about what the
// file does, where the tree costs many times that.
#include "registry/compact_tree.h"
#include "registry/regfile.h"
#include "sys/text.h"
#include "test_support.h"
#include "tree_compare.h"

namespace {

using namespace host;

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

struct FormCase {
  const char* what;
  std::string text;
};

TEST(CompactTree, ReadsEveryHiveAsTheTreeOfNodesDoes) {
  const std::vector<FormCase> cases = {
      {"empty", kHead},
      {"keys and every value form",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\n@=\"default\"\n\"S\"=\"t\\\\x\\\"y\"\n\"D\"=dword:0000002a\n"
               "\"B\"=hex:01,02,\\\n  03\n\"M\"=hex(7):41,00,00,00,00,00\n\"N\"=hex(0):\n\"E\"=\"\"\n"
               "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"x\"=\"\xC3\xA9\xE2\x82\xAC\"\n"},
      {"a section again, in another case",
       kHead + "[HKLM\\Soft\\Key]\n\"a\"=\"1\"\n\"b\"=\"2\"\n[HKLM\\Other]\n[hklm\\SOFT\\key]\n\"A\"=\"3\"\n\"c\"=\"4\"\n"},
      {"a key deleted and made again goes last",
       kHead + "[HKLM\\P\\One]\n\"v\"=\"1\"\n[HKLM\\P\\Two]\n[-HKLM\\P\\One]\n[HKLM\\P\\Three]\n[HKLM\\P\\one]\n"},
      {"a deleted subtree is gone with its values",
       kHead + "[HKLM\\P\\Q\\R]\n\"v\"=\"1\"\n[-HKLM\\P\\Q]\n\"ignored\"=\"x\"\n[HKLM\\P\\Q]\n[-HKLM\\Missing\\Key]\n"},
      {"values removed, set again, and made again",
       kHead + "[HKLM\\V]\n\"a\"=\"1\"\n\"b\"=\"2\"\n\"c\"=\"3\"\n\"a\"=-\n\"b\"=dword:1\n\"a\"=\"4\"\n\"C\"=\"same size\"\n"
               "\"c\"=\"same sizf\"\n\"gone\"=-\n@=\"d\"\n\"\"=-\n"},
      {"the first value of a key removed, then the last",
       kHead + "[HKLM\\W]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\"z\"=\"3\"\n\"x\"=-\n\"z\"=-\n\"w\"=\"4\"\n"},
      {"classes root and doubled backslashes",
       kHead + "[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\"\n[HKLM\\SOFTWARE\\\\Classes\\\\\\.TXT\\]\n\"more\"=\"m\"\n"
               "[HKCR\\CLSID\\{1}\\InprocServer32]\n@=\"lib.so\"\n"},
      {"the root's own values", kHead + "[HKEY_LOCAL_MACHINE]\n\"top\"=\"t\"\n[HKLM\\A]\n"},
      {"many siblings, found in any case",
       [] {
         std::string text = kHead;
         for (int i = 0; i < 3000; ++i) text += "[HKLM\\Wide\\K" + std::to_string(i) + "]\n\"v\"=\"" + std::to_string(i) + "\"\n";
         for (int i = 0; i < 3000; i += 7) text += "[hklm\\wide\\k" + std::to_string(i) + "]\n\"V\"=dword:7\n";
         for (int i = 0; i < 3000; i += 11) text += "[-HKLM\\WIDE\\K" + std::to_string(i) + "]\n";
         return text;
       }()},
      {"many values in one key",
       [] {
         std::string text = kHead + "[HKLM\\Many]\n";
         for (int i = 0; i < 3000; ++i) text += "\"v" + std::to_string(i) + "\"=\"x\"\n";
         for (int i = 0; i < 3000; i += 3) text += "\"V" + std::to_string(i) + "\"=-\n";
         for (int i = 0; i < 3000; i += 5) text += "\"v" + std::to_string(i) + "\"=\"again\"\n";
         return text;
       }()},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& bytes : {c.text, EncodeRegFileUtf16(c.text)}) {
      std::shared_ptr<hive::Node> tree;
      std::shared_ptr<const hive::CompactTree> compact;
      std::string error;
      ASSERT_EQ(hive::ParseHive(bytes, "HKLM.reg", &tree, &error), ERROR_SUCCESS) << error;
      ASSERT_EQ(hive::CompactTree::Parse(bytes, "HKLM.reg", &compact, &error), ERROR_SUCCESS) << error;
      EXPECT_EQ(regtest::CompareTrees(*tree, *compact), "");
      // And made from the tree, as after a write.
      EXPECT_EQ(regtest::CompareTrees(*tree, *hive::CompactTree::FromTree(*tree)), "");
    }
  }
  // A key that is not there, and one below a deleted key.
  std::shared_ptr<const hive::CompactTree> compact;
  std::string error;
  ASSERT_EQ(hive::CompactTree::Parse(cases[4].text, "HKLM.reg", &compact, &error), ERROR_SUCCESS);
  std::vector<ComputedValue> values;
  std::vector<std::string> subkeys;
  EXPECT_FALSE(compact->ReadKey({"P", "Q", "R"}, &values, &subkeys));
  EXPECT_FALSE(compact->ReadKey({"Nothing"}, &values, &subkeys));
  EXPECT_TRUE(compact->ReadKey({"p", "q"}, &values, &subkeys));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(subkeys.empty());
}

TEST(CompactTree, AMalformedHiveIsRefusedAsTheTreeOfNodesRefusesIt) {
  for (const std::string& text : {kHead + "[HKLM\\A]\n\"v\"=hex:zz\n", std::string("not a hive\n"),
                                  kHead + "\"v\"=\"outside\"\n"}) {
    std::shared_ptr<hive::Node> tree;
    std::shared_ptr<const hive::CompactTree> compact;
    std::string treeError, compactError;
    EXPECT_EQ(hive::ParseHive(text, "HKLM.reg", &tree, &treeError), ERROR_BADDB);
    EXPECT_EQ(hive::CompactTree::Parse(text, "HKLM.reg", &compact, &compactError), ERROR_BADDB);
    EXPECT_EQ(compactError, treeError);
  }
}

// What every reader of the registry holds: the hive of 20 000 device-like
// keys in well under twice the size of its file.
TEST(CompactTree, CostsLessThanTwiceTheFile) {
  std::string text = kHead;
  for (int i = 0; i < 20000; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" + std::to_string(i) + "]\n\"Value\"=\"" + std::to_string(i) +
            " a value of some length\"\n\"Count\"=dword:0000" + std::to_string(1000 + i % 9000) + "\n\n";
  }
  std::shared_ptr<const hive::CompactTree> compact;
  std::string error;
  ASSERT_EQ(hive::CompactTree::Parse(text, "HKLM.reg", &compact, &error), ERROR_SUCCESS) << error;
  EXPECT_LT(compact->MemoryBytes(), 2 * text.size()) << text.size() << " bytes of file";
  std::vector<ComputedValue> values;
  std::vector<std::string> subkeys;
  ASSERT_TRUE(compact->ReadKey({"SOFTWARE", "Bench", "Key19999"}, &values, &subkeys));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(RegSzToUtf8(values[0].data.data(), values[0].data.size()), "19999 a value of some length");
}

}  // namespace
