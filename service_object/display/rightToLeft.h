// Hebrew and Arabic text on displays that cannot order or join it
// themselves: which units are right-to-left, the reordering of the
// left-to-right runs before conversion, the joined forms of Arabic letters
// while text is written into a window, and the column a left marquee takes
// its cells from when a Latin run sits inside right-to-left text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display/screenModel.h"

namespace poledrv {

bool IsRightToLeft(char16_t unit);

// Whether DisplayText reorders the text before conversion on this display
// (CharacterSet 1255 or 1256 on the models, USB ids and versions whose
// profile says so).
bool ReordersRightToLeft(int32_t characterSet, std::u16string_view vidPid, std::u16string_view model,
                         int32_t firmwareVersion);
// Reverses every maximal run of units that are not right-to-left in place;
// right-to-left units keep their positions. A surrogate pair inside a run
// stays a pair. Texts shorter than two units are left as they are.
void ReverseLeftToRightRuns(std::u16string& text);

// Whether WriteCells joins Arabic letters on this display (an Arabic code
// page on the versions the model's profile names).
bool ShapesArabic(int32_t characterSet, std::u16string_view model, int32_t firmwareVersion);
// Joins the unit about to be stored (c) to the unit 0 of the cell before the
// cursor in the same row (previous; null at column 0, which counts as
// blank): either may be replaced by a presentation form.
void ShapeArabic(uint16_t* previous, uint16_t& c);

// The presentation forms of one Arabic letter; 0 where it has none.
struct ArabicForms {
  uint16_t isolated = 0, final = 0, initial = 0, medial = 0;
};
// The forms of a letter of U+0600-U+06FF that has them; null otherwise.
const ArabicForms* FormsOf(char16_t letter);
// What a presentation form stands for: the letter and its class (1
// isolated, 2 final, 3 initial, 4 medial); class 0 for any other unit.
struct FormClass {
  uint16_t letter = 0;
  uint8_t form = 0;
};
FormClass ClassOf(char16_t unit);

// The strip column x (taken as S[row][x + vc]) that a left marquee shows at
// viewport column vc after `steps` steps, when CharacterSet is 1255 or 1256
// and the window marked its Latin run from column first to column last:
// the Latin run keeps reading left to right while the rest moves.
int32_t RightToLeftMarqueeColumn(int32_t steps, int32_t vc, int32_t first, int32_t last,
                                 int32_t viewportWidth);

}  // namespace poledrv
