// Reading back the character at the cursor from the window model.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;

HRESULT CPOSLDisplay::ReadCharacterAtCursor(int32_t* pChar, int32_t* pRC) {
  // The copies hold the device position of the cursor after text was
  // written; only a position inside the current window's cells can be read.
  const poledrv::WindowRecord* w = CurrentRecord();
  if (!w || CursorRow < 0 || CursorRow >= poledrv::kWindowCellRows || CursorColumn < 0 ||
      CursorColumn >= poledrv::kWindowCellColumns) {
    return Finish(opos::OPOS_E_ILLEGAL, pRC);
  }
  if (pChar) *pChar = w->Cell(CursorRow, CursorColumn).unit0;
  ResultCodeExtended = 0;
  return Finish(opos::OPOS_SUCCESS, pRC);
}
