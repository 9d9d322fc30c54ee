// The methods this service object accepts without device work: no health
// test, no direct-I/O command, no statistics, no glyphs or descriptors. They
// change nothing but the result fields. (SetBitmap and CompareFirmwareVersion,
// which do no work either, live beside DisplayBitmap and UpdateFirmware.)
#include "core/opos.h"
#include "core/poslDisplay.h"

using namespace host;
using opos::OPOS_SUCCESS;

// CheckHealthText keeps its value.
HRESULT CPOSLDisplay::CheckHealth(int32_t /*Level*/, int32_t* pRC) { return Finish(OPOS_SUCCESS, pRC); }

// FreezeEvents is not changed; event delivery does not consult it anyway.
HRESULT CPOSLDisplay::COFreezeEvents(VARIANT_BOOL /*Freeze*/, int32_t* pRC) {
  return Finish(OPOS_SUCCESS, pRC);
}

// No command is recognised; pData and pString go back as they came.
HRESULT CPOSLDisplay::DirectIO(int32_t /*Command*/, int32_t* /*pData*/, BSTR* /*pString*/,
                               int32_t* pRC) {
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::ResetStatistics(BSTR /*StatisticsBuffer*/, int32_t* pRC) {
  ResultCodeExtended = 0;
  return Finish(OPOS_SUCCESS, pRC);
}

// No statistics: the buffer is a null string, the result fields stay.
HRESULT CPOSLDisplay::RetrieveStatistics(BSTR* pStatisticsBuffer) {
  if (pStatisticsBuffer) *pStatisticsBuffer = nullptr;
  return S_OK;
}

// Neither ResultCode nor pRC is written.
HRESULT CPOSLDisplay::UpdateStatistics(BSTR /*StatisticsBuffer*/, int32_t* /*pRC*/) { return S_OK; }

HRESULT CPOSLDisplay::StatusUpdateEvent(int32_t /*Status*/) { return S_OK; }

// CapCustomGlyph is 0: glyphs are accepted and not kept.
HRESULT CPOSLDisplay::DefineGlyph(int32_t /*GlyphCode*/, BSTR /*Glyph*/, int32_t* pRC) {
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::SetDescriptor(int32_t /*Descriptor*/, int32_t /*Attribute*/, int32_t* pRC) {
  ResultCodeExtended = 0;
  return Finish(OPOS_SUCCESS, pRC);
}

HRESULT CPOSLDisplay::ClearDescriptors(int32_t* pRC) { return Finish(OPOS_SUCCESS, pRC); }

