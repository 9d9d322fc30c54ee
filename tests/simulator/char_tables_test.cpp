// What the display shows for the bytes of its own tables: the katakana
// table's symbols and kanji, the two-byte Hebrew forms and Vietnamese
// letters, and the ordinary code pages beside them.
#include <gtest/gtest.h>

#include "display.h"
#include "test_support.h"

namespace polesim {
namespace {

using test::B;
using test::Cat;

TEST(CharacterTables, TheScreenShowsTheCharactersOfTheTableInForce) {
  struct Case {
    const char* name;
    int codePage;
    Bytes text;
    std::string shown;
    size_t cells;
  };
  const Case cases[] = {
      {"katakana table: kanji, symbols, half-width katakana", 9320, B({0xFA, 0xF8, 0x9D, 0xB1, 'A'}), "人円±ｱA", 5},
      {"Hebrew: letter with points, presentation form", 1255, B({0xF9, 0xC8, 0xD1, 0xFB, 0x2A}),
       "\u05E9\u05B8\u05C1\uFB2A", 2},
      {"Vietnamese: both two-byte blocks and the Latin-1 letters", 1258,
       B({0x1E, 0xC7, 0x01, 0x28, 0xEE, 0xC3, 0xE9}), "ệĨÃé", 4},
      {"Thai: marks above their letter", 874, B({0xA1, 0xD4, 0xE8, 0xA2}), "กิ่ข", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = DefaultSettings(Model::Normal);
    settings.codePages = {{7, c.codePage}};
    Display display(settings);
    display.Feed(Cat({B({0x1B, 0x74, 0x07}), c.text}), 0);
    EXPECT_EQ(display.RowText(0), c.shown + std::string(20 - c.cells, ' '));
    EXPECT_EQ(display.CursorColumn(), static_cast<int>(c.cells));
  }
}

}  // namespace
}  // namespace polesim
