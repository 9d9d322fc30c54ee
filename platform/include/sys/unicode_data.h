// Character properties from the Unicode data that comes with the system:
// what a presentation form stands for, so that shaping tables are derived
// from that data instead of being copied out by hand.
#pragma once

namespace host {

enum class DecompositionTag { None, Isolated, Final, Initial, Medial, Other };

// The one-step compatibility decomposition of a code point: its tag, and the
// first and last code points of its mapping with their count (0 when the
// code point has no decomposition).
struct Decomposition {
  DecompositionTag tag = DecompositionTag::None;
  char32_t first = 0;
  char32_t last = 0;
  int length = 0;
};
Decomposition CompatibilityDecomposition(char32_t c);

}  // namespace host
