// Reading back the character at the cursor from the window model.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

HRESULT CPOSLDisplay::ReadCharacterAtCursor(int32_t* pChar, int32_t* pRC) {
  // The window's own cursor, in window coordinates: the CursorRow and
  // CursorColumn copies hold the device position after text was written,
  // which names another cell as soon as the window is scrolled or its
  // viewport does not start at the device's corner.
  const poledrv::WindowRecord* w = CurrentRecord();
  if (!w || w->CursorRow < 0 || w->CursorRow >= poledrv::kWindowCellRows || w->CursorColumn < 0 ||
      w->CursorColumn >= poledrv::kWindowCellColumns) {
    return Finish(opos::OPOS_E_ILLEGAL, pRC);
  }
  if (pChar) *pChar = w->Cell(w->CursorRow, w->CursorColumn).unit0;
  ResultCodeExtended = 0;
  return Finish(opos::OPOS_SUCCESS, pRC);
}
