#include <gtest/gtest.h>

#include "sys/unicode_data.h"

namespace {

TEST(UnicodeData, CompatibilityDecompositionsOfPresentationForms) {
  using host::DecompositionTag;
  struct Case {
    char32_t c;
    DecompositionTag tag;
    char32_t first, last;
    int length;
  } cases[] = {
      {0xFE91, DecompositionTag::Initial, 0x0628, 0x0628, 1},
      {0xFE90, DecompositionTag::Final, 0x0628, 0x0628, 1},
      {0xFEFB, DecompositionTag::Isolated, 0x0644, 0x0627, 2},
      {0xFE85, DecompositionTag::Isolated, 0x0624, 0x0624, 1},  // one step: waw with hamza
      {0xFBE9, DecompositionTag::Medial, 0x0649, 0x0649, 1},
      {0xFF21, DecompositionTag::Other, 'A', 'A', 1},
      {0x0628, DecompositionTag::None, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const host::Decomposition d = host::CompatibilityDecomposition(c.c);
    EXPECT_EQ(d.tag, c.tag) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(d.first, c.first) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(d.last, c.last) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(d.length, c.length) << std::hex << static_cast<uint32_t>(c.c);
  }
}

}  // namespace
