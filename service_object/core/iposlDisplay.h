// The identity of the POLEDRV server: its type library POLEDRVLib, the
// coclass POSLDisplay, the dual interface IPOSLDisplay (a C++ interface with
// the methods in slot order after the IUnknown and IDispatch slots) and the
// empty event dispinterface. Callers that bind early include this header;
// late-bound callers use the names and DISPIDs of the type-library table.
#pragma once

#include <cstdint>

#include "com/automation.h"
#include "com/typelib.h"

using host::BSTR;
using host::HRESULT;
using host::VARIANT_BOOL;

inline constexpr host::GUID LIBID_POLEDRVLib =
    host::MakeGuid("{6A1C3E52-9B7D-4F08-A2E6-1D5B8C9F3A74}");
inline constexpr host::CLSID CLSID_POSLDisplay =
    host::MakeGuid("{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}");
inline constexpr host::IID IID_IPOSLDisplay =
    host::MakeGuid("{5C9B2D70-A1E3-4F86-B07D-3E94F1A6C258}");
inline constexpr host::IID DIID__IPOSLDisplayEvents =
    host::MakeGuid("{91D4F6A8-7E2B-4C35-8A0F-B6C3E72D1954}");

inline constexpr char16_t kProgId[] = u"POLEDRV.POSLDisplay.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"POLEDRV.POSLDisplay";

class IPOSLDisplay : public host::IDispatch {
 public:
  virtual HRESULT HOST_COMCALL OpenService(BSTR DeviceClass, BSTR DeviceName, host::IDispatch* pDispatch,
                                           int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL CloseService(int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ClaimDevice(int32_t Timeout, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ReleaseDevice(int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL CheckHealth(int32_t Level, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DirectIO(int32_t Command, int32_t* pData, BSTR* pString, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DisplayText(BSTR Data, int32_t Attribute, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DisplayTextAt(int32_t Row, int32_t Column, BSTR Data, int32_t Attribute,
                                             int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ClearText(int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ScrollText(int32_t Direction, int32_t Units, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL SetDescriptor(int32_t Descriptor, int32_t Attribute, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ClearDescriptors(int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL RefreshWindow(int32_t Window, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL ReadCharacterAtCursor(int32_t* pChar, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DefineGlyph(int32_t GlyphCode, BSTR Glyph, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL GetPropertyNumber(int32_t PropIndex, int32_t* pNumber) = 0;
  virtual HRESULT HOST_COMCALL SetPropertyNumber(int32_t PropIndex, int32_t Number) = 0;
  virtual HRESULT HOST_COMCALL GetPropertyString(int32_t PropIndex, BSTR* pString) = 0;
  virtual HRESULT HOST_COMCALL SetPropertyString(int32_t PropIndex, BSTR String) = 0;
  virtual HRESULT HOST_COMCALL COFreezeEvents(VARIANT_BOOL Freeze, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL CreateWindow(int32_t ViewportRow, int32_t ViewportColumn, int32_t ViewportHeight,
                                            int32_t ViewportWidth, int32_t WindowHeight, int32_t WindowWidth,
                                            int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DestroyWindow(int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL StatusUpdateEvent(int32_t Status) = 0;
  virtual HRESULT HOST_COMCALL CompareFirmwareVersion(BSTR FirmwareFileName, int32_t* pResult) = 0;
  virtual HRESULT HOST_COMCALL ResetStatistics(BSTR StatisticsBuffer, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL RetrieveStatistics(BSTR* pStatisticsBuffer) = 0;
  virtual HRESULT HOST_COMCALL UpdateFirmware(BSTR FirmwareFileName, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL UpdateStatistics(BSTR StatisticsBuffer, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL DisplayBitmap(BSTR FileName, int32_t Width, int32_t AlignmentX,
                                             int32_t AlignmentY, int32_t* pRC) = 0;
  virtual HRESULT HOST_COMCALL SetBitmap(int32_t BitmapNumber, BSTR FileName, int32_t Width, int32_t AlignmentX,
                                         int32_t AlignmentY, int32_t* pRC) = 0;

 protected:
  ~IPOSLDisplay() = default;
};

// The type library POLEDRVLib 1.0 (locale 0x0409): IPOSLDisplay with its 30
// members, _IPOSLDisplayEvents and the coclass POSLDisplay. The member thunks
// call through IPOSLDisplay*, so the object handed to DispatchInvoke is the
// object's IPOSLDisplay pointer.
extern const host::InterfaceInfo kIPOSLDisplayInfo;
extern const host::InterfaceInfo kIPOSLDisplayEventsInfo;
extern const host::CoclassInfo kPOSLDisplayClassInfo;
extern const host::TypeLibInfo kPOLEDRVLibInfo;
