// The methods this service object accepts without device work: no health
// test, one direct-I/O command (the reason for the last failure), no
// statistics, no glyphs or descriptors. They change nothing but the result
// fields. (SetBitmap and CompareFirmwareVersion,
// which do no work either, live beside DisplayBitmap and UpdateFirmware.)
#include <mutex>
#include <string>

#include "com/automation.h"
#include "core/opos.h"
#include "core/poslDisplay.h"
#include "sys/text.h"

using namespace host;
using opos::OPOS_SUCCESS;

// CheckHealthText keeps its value.
HRESULT CPOSLDisplay::CheckHealth(int32_t /*Level*/, int32_t* pRC) { return Finish(OPOS_SUCCESS, pRC); }

// FreezeEvents is not changed; event delivery does not consult it anyway.
HRESULT CPOSLDisplay::COFreezeEvents(VARIANT_BOOL /*Freeze*/, int32_t* pRC) {
  return Finish(OPOS_SUCCESS, pRC);
}

// One command of our own, the reason for the last failure (opos.h), which
// leaves the result fields to the call it explains. Any other command is
// not recognised: pData and pString go back as they came.
HRESULT CPOSLDisplay::DirectIO(int32_t Command, int32_t* pData, BSTR* pString, int32_t* pRC) {
  if (Command == opos::POLEDRV_DIO_FAILURE_REASON) {
    std::string reason;
    int32_t code = 0;
    {
      host::RankedGuard lock(failureLock);
      reason = failureReason;
      code = failureCode;
    }
    if (pData) *pData = code;
    if (pString) {
      SysFreeString(*pString);
      *pString = SysAllocString(Utf8ToUtf16(reason));
    }
    if (pRC) *pRC = OPOS_SUCCESS;
    return S_OK;
  }
  if (Command == opos::POLEDRV_DIO_IDENTIFY) return IdentifyAtSpeed(pData, pString, pRC);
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

