// The methods whose work belongs to the device link (service_object/link),
// the display engine (service_object/display) and the firmware update
// (service_object/firmware). Each applies its entry checks and then answers
// OPOS_E_FAILURE, because the work behind it is not built yet. Whoever builds
// a method moves it out of this file into its own folder.
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;
using opos::OPOS_E_FAILURE;
using opos::OPOS_SUCCESS;

// ---- Device link ----

HRESULT CPOSLDisplay::ClaimDevice(int32_t /*Timeout*/, int32_t* pRC) {
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::ReleaseDevice(int32_t* pRC) { return Finish(OPOS_E_FAILURE, pRC); }

// ---- Display engine ----

HRESULT CPOSLDisplay::DisplayText(BSTR /*Data*/, int32_t /*Attribute*/, int32_t* pRC) {
  const int32_t refused = CheckEntry(opos::EXT_DISPLAYTEXT_MARQUEE);
  if (refused != OPOS_SUCCESS) return FinishWithCode(refused, pRC);
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::DisplayTextAt(int32_t /*Row*/, int32_t /*Column*/, BSTR /*Data*/,
                                    int32_t /*Attribute*/, int32_t* pRC) {
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::ClearText(int32_t* pRC) {
  const int32_t refused = CheckEntry(opos::EXT_CLEARTEXT_MARQUEE);
  if (refused != OPOS_SUCCESS) return FinishWithCode(refused, pRC);
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::ScrollText(int32_t /*Direction*/, int32_t /*Units*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::RefreshWindow(int32_t /*Window*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::ReadCharacterAtCursor(int32_t* /*pChar*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::CreateWindow(int32_t /*ViewportRow*/, int32_t /*ViewportColumn*/,
                                   int32_t /*ViewportHeight*/, int32_t /*ViewportWidth*/,
                                   int32_t /*WindowHeight*/, int32_t /*WindowWidth*/,
                                   int32_t* pRC) {
  const int32_t refused = CheckEntry();
  if (refused != OPOS_SUCCESS) return FinishWithCode(refused, pRC);
  return FinishWithCode(OPOS_E_FAILURE, pRC);
}

HRESULT CPOSLDisplay::DestroyWindow(int32_t* pRC) { return Finish(OPOS_E_FAILURE, pRC); }

HRESULT CPOSLDisplay::DisplayBitmap(BSTR /*FileName*/, int32_t /*Width*/, int32_t /*AlignmentX*/,
                                    int32_t /*AlignmentY*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}

bool CPOSLDisplay::FlushDeviceImage(int32_t /*window*/, int32_t /*attribute*/, bool /*sendFrame*/) {
  return false;
}

bool CPOSLDisplay::ComposeWindow(int32_t /*window*/) { return false; }

bool CPOSLDisplay::StepAnimation(int32_t /*window*/) { return false; }

bool CPOSLDisplay::WriteCells(int32_t /*window*/, int32_t /*count*/, int32_t /*attribute*/) {
  return false;
}

// ---- Firmware update ----

HRESULT CPOSLDisplay::UpdateFirmware(BSTR /*FirmwareFileName*/, int32_t* pRC) {
  return Finish(OPOS_E_FAILURE, pRC);
}
