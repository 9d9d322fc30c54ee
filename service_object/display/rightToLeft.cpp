// Right-to-left text: the unit test, the run reversal before conversion and
// Arabic joining. The joining tables are built once from the system's
// Unicode data (the compatibility decompositions of the presentation forms)
// and never change afterwards.
#include "display/rightToLeft.h"

#include <algorithm>
#include <array>

#include "device/deviceProfile.h"
#include "link/codePageTables.h"
#include "sys/unicode_data.h"

namespace poledrv {

namespace {

// Both ends are inclusive. IsRightToLeft stops early, so the ranges in the table below must stay
// ascending and must not overlap.
struct Range {
  char16_t first, last;
};
// Supplementary right-to-left scripts are beyond one unit and never match.
constexpr Range kRightToLeft[] = {
    {0x05BE, 0x05BE}, {0x05C0, 0x05C0}, {0x05C3, 0x05C3}, {0x05C6, 0x05C6}, {0x05D0, 0x05F4},
    {0x0608, 0x0608}, {0x060B, 0x060B}, {0x060D, 0x060D}, {0x061B, 0x064A}, {0x066D, 0x066F},
    {0x0671, 0x06D5}, {0x06E5, 0x06E6}, {0x06EE, 0x06EF}, {0x06FA, 0x0710}, {0x0712, 0x072F},
    {0x074D, 0x07A5}, {0x07B1, 0x07EA}, {0x07F4, 0x07F5}, {0x07FA, 0x0815}, {0x081A, 0x081A},
    {0x0824, 0x0824}, {0x0828, 0x0828}, {0x0830, 0x0858}, {0x085E, 0x08AC}, {0x200F, 0x200F},
    {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFD3D}, {0xFD50, 0xFDFC}, {0xFE70, 0xFEFC},
};

// The letters that are joined; their forms come from the Unicode data.
constexpr char16_t kJoinedLetters[] = {
    0x0671, 0x0679, 0x067A, 0x067B, 0x067E, 0x067F, 0x0680, 0x0683, 0x0684, 0x0686, 0x0687,
    0x0688, 0x068C, 0x068D, 0x068E, 0x0691, 0x0698, 0x06A4, 0x06A6, 0x06A9, 0x06AD, 0x06AF,
    0x06B1, 0x06B3, 0x06BA, 0x06BB, 0x06BE, 0x06C0, 0x06C1, 0x06C5, 0x06C6, 0x06C7, 0x06C8,
    0x06C9, 0x06CB, 0x06CC, 0x06D0, 0x06D2, 0x06D3};

// The gap between the two ranges leaves out U+063B to U+0640, so tatweel (U+0640) gets no forms
// and is stored as it is.
bool IsJoinedLetter(char16_t c) {
  if ((c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A)) return true;
  return std::find(std::begin(kJoinedLetters), std::end(kJoinedLetters), c) != std::end(kJoinedLetters);
}

constexpr char16_t kArabicBlock = 0x0600;
// Where presentation forms are looked up (forms) and classified (reverse).
constexpr char16_t kFormsA = 0xFB50, kFormsAEnd = 0xFDFF;
constexpr char16_t kFormsB = 0xFE70, kFormsBEnd = 0xFEFF;
// The reverse tables are sized and indexed from these bounds. A unit outside them, such as a
// ligature from U+FC00 up, has class 0 in ClassOf.
constexpr char16_t kReverseA = 0xFB50, kReverseAEnd = 0xFBFF;
constexpr char16_t kReverseB = 0xFE80, kReverseBEnd = 0xFEFF;

// Holds both directions: forms and hasForms are indexed by letter minus U+0600, the reverse tables
// by presentation form minus the start of their range. An entry of zeros means there is nothing to
// join.
struct JoiningTables {
  std::array<ArabicForms, 0x100> forms{};
  std::array<bool, 0x100> hasForms{};
  std::array<FormClass, kReverseAEnd - kReverseA + 1> reverseA{};
  std::array<FormClass, kReverseBEnd - kReverseB + 1> reverseB{};

  JoiningTables() {
    auto scanForms = [&](char16_t from, char16_t to) {
      for (char32_t f = from; f <= to; ++f) {
        const host::Decomposition d = host::CompatibilityDecomposition(f);
        // Ligatures decompose to several characters and belong to no single letter. The block
        // check also keeps the index below within the 0x100 entries.
        if (d.length != 1 || d.first < kArabicBlock || d.first > 0x06FF) continue;
        const auto letter = static_cast<char16_t>(d.first);
        if (!IsJoinedLetter(letter)) continue;
        ArabicForms& entry = forms[letter - kArabicBlock];
        uint16_t* slot = nullptr;
        switch (d.tag) {
          case host::DecompositionTag::Isolated: slot = &entry.isolated; break;
          case host::DecompositionTag::Final: slot = &entry.final; break;
          case host::DecompositionTag::Initial: slot = &entry.initial; break;
          case host::DecompositionTag::Medial: slot = &entry.medial; break;
          default: break;
        }
        // The first form of a kind is the letter's own.
        if (slot && *slot == 0) *slot = static_cast<uint16_t>(f);
        // A letter marked here may still lack some kinds: alef (U+0627) has isolated and final
        // forms, but 0 for initial and medial. Users of FormsOf must therefore test each form for
        // 0.
        hasForms[letter - kArabicBlock] = true;
      }
    };
    scanForms(kFormsA, kFormsAEnd);
    scanForms(kFormsB, kFormsBEnd);
    // Alef maksura joins on through the forms of its Uighur twin.
    forms[0x0649 - kArabicBlock].initial = 0xFBE8;
    forms[0x0649 - kArabicBlock].medial = 0xFBE9;

    auto scanReverse = [](char16_t from, auto& table) {
      for (size_t i = 0; i < table.size(); ++i) {
        const host::Decomposition d = host::CompatibilityDecomposition(from + static_cast<char32_t>(i));
        uint8_t form = 0;
        switch (d.tag) {
          case host::DecompositionTag::Isolated: form = 1; break;
          case host::DecompositionTag::Final: form = 2; break;
          case host::DecompositionTag::Initial: form = 3; break;
          case host::DecompositionTag::Medial: form = 4; break;
          // Continues the for loop, so the entry keeps letter 0 and class 0.
          default: continue;
        }
        // A ligature is classed by its last letter, the one a following letter would join.
        // Lam-alef U+FEFB counts as an isolated alef, which has no initial form, so ShapeArabic
        // leaves the ligature alone.
        table[i] = {static_cast<uint16_t>(d.last), form};
      }
    };
    scanReverse(kReverseA, reverseA);
    scanReverse(kReverseB, reverseB);
    // Waw and yeh with hamza count as their plain letters.
    for (char16_t f : {0xFE85, 0xFE86}) reverseB[f - kReverseB].letter = 0x0648;
    for (char16_t f : {0xFE89, 0xFE8A, 0xFE8B, 0xFE8C}) reverseB[f - kReverseB].letter = 0x0649;
  }
};

// The tables are built on the first call; C++ makes that initialization happen once even with
// several threads.
const JoiningTables& Tables() {
  static const JoiningTables tables;
  return tables;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Unit 0x0660, an Arabic-Indic digit, lies past 0x064A and before 0x066D, so the search ends there
// with false and digits count as left-to-right.
bool IsRightToLeft(char16_t unit) {
  for (const Range& r : kRightToLeft) {
    if (unit < r.first) return false;
    if (unit <= r.last) return true;
  }
  return false;
}

bool ReordersRightToLeft(int32_t characterSet, std::u16string_view vidPid, std::u16string_view model,
                         int32_t firmwareVersion) {
  if (!LaysOutRightToLeft(characterSet)) return false;
  // Either source is enough: the row for the USB id or the model's profile.
  return UsbIdRowFor(vidPid).reordersRightToLeft.Contains(firmwareVersion) ||
         ProfileFor(model).reordersRightToLeft.Contains(firmwareVersion);
}

// With R for a right-to-left unit, "abRcd" becomes "baRdc". Text without any such unit is one run
// and is reversed whole.
void ReverseLeftToRightRuns(std::u16string& text) {
  if (text.size() < 2) return;
  size_t i = 0;
  while (i < text.size()) {
    if (IsRightToLeft(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsRightToLeft(text[end])) ++end;
    std::reverse(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(end));
    // Reversal leaves each surrogate pair low half first, so it is swapped back. No surrogate is
    // in the right-to-left table, so a pair cannot be split between runs. The extra step over a
    // restored pair keeps its low half from being swapped again with a high half that follows.
    for (size_t k = i; k + 1 < end; ++k) {
      if (IsLowSurrogate(text[k]) && IsHighSurrogate(text[k + 1])) {
        std::swap(text[k], text[k + 1]);
        ++k;
      }
    }
    i = end;
  }
}

bool ShapesArabic(int32_t characterSet, std::u16string_view model, int32_t firmwareVersion) {
  if (characterSet != 720 && characterSet != 864 && characterSet != 1256) return false;
  return ProfileFor(model).shapesArabic.Contains(firmwareVersion);
}

// The pointer refers to the static tables, so it stays valid and the caller must not free it.
const ArabicForms* FormsOf(char16_t letter) {
  if (letter < kArabicBlock || letter > 0x06FF) return nullptr;
  const JoiningTables& t = Tables();
  return t.hasForms[letter - kArabicBlock] ? &t.forms[letter - kArabicBlock] : nullptr;
}

// Plain letters such as U+0628 give class 0, so a cell can be joined to only once it holds a
// presentation form.
FormClass ClassOf(char16_t unit) {
  const JoiningTables& t = Tables();
  if (unit >= kReverseA && unit <= kReverseAEnd) return t.reverseA[unit - kReverseA];
  if (unit >= kReverseB && unit <= kReverseBEnd) return t.reverseB[unit - kReverseB];
  return {};
}

// Letters must arrive in reading order, as each call relies on the form the one before stored.
// Three behs (U+0628) show it: the first becomes FE8F (isolated); the second turns that into FE91
// (initial) and becomes FE90 (final); the third turns FE90 into FE92 (medial) and becomes FE90. A
// unit without forms leaves both cells unchanged.
void ShapeArabic(uint16_t* previous, uint16_t& c) {
  if (c <= kArabicBlock) return;
  const FormClass p = previous ? ClassOf(static_cast<char16_t>(*previous)) : FormClass{};
  const ArabicForms* own = FormsOf(static_cast<char16_t>(c));
  const uint16_t isolated = own ? own->isolated : 0;
  const uint16_t final = own ? own->final : 0;
  const ArabicForms* before = p.form != 0 ? FormsOf(static_cast<char16_t>(p.letter)) : nullptr;
  switch (p.form) {
    case 1:
      // Both sides must be able to join. After an alef, which has no initial form, a beh stays
      // isolated and the alef is not touched.
      if (final != 0 && before && before->initial != 0) {
        *previous = before->initial;
        c = final;
      } else if (isolated != 0) {
        c = isolated;
      }
      break;
    case 2:
      // The previous letter is already joined to the one before it, so it needs a medial form to
      // join on this side too.
      if (before && before->medial != 0 && final != 0) {
        *previous = before->medial;
        c = final;
      } else if (isolated != 0) {
        c = isolated;
      }
      break;
    case 0:
      if (isolated != 0) c = isolated;
      break;
    default: break;  // after an initial or medial form nothing changes
  }
}

// The result is an offset to which the caller adds vc, not the cell's own column. The examples
// below use first 2, last 6 and a viewport width of 8.
int32_t RightToLeftMarqueeColumn(int32_t steps, int32_t vc, int32_t first, int32_t last,
                                 int32_t viewportWidth) {
  const int32_t s = steps, f = first, l = last, vw = viewportWidth;
  // The run's start has scrolled past the left edge. At step 4 the limit is 2 - 4 + 8 = 6: columns
  // 0 to 5 use offset 4, and columns 6 and 7 use offset 7, just past the run.
  if (f < s && s <= l) return vc < f - s + vw ? s : l + 1;
  // Up to step 10 and beyond step 14 the strip scrolls plainly. In between, at step 12, the limit
  // is 6 - 12 + 8 = 2: columns 0 to 2 hold at offset 10 while the others use 12.
  if (s <= f + vw || s > vw + l) return s;
  return vc > l - s + vw ? s : f + vw;
}

}  // namespace poledrv
