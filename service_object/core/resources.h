// What the server carries besides its code: the registrar script, the type
// library, the project name and the version.
#pragma once

#include <array>
#include <cstdint>

namespace resources {

constexpr int kRegistryScriptId = 102;  // "REGISTRY"
constexpr int kTypeLibId = 1;           // "TYPELIB"
constexpr int kProjectNameId = 100;
constexpr char16_t kProjectName[] = u"POLEDRV";

// File and product version; the server registers itself ("OLESelfRegister").
constexpr std::array<uint16_t, 4> kFileVersion{5, 0, 5, 10};
constexpr std::array<uint16_t, 4> kProductVersion{5, 0, 5, 10};
constexpr bool kSelfRegistering = true;

// The registrar script of POSLDisplay, in its two parts: the ProgIDs, which
// on 64-bit Windows the 32-bit and the 64-bit server share, and the class
// key, which each keeps in its own registry view. Registration applies
// both in this order.
constexpr char kProgIdScript[] = R"(HKCR
{
	POLEDRV.POSLDisplay.1 = s 'POSLDisplay Class'
	{
		CLSID = s '{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}'
	}
	POLEDRV.POSLDisplay = s 'POSLDisplay Class'
	{
		CLSID = s '{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}'
		CurVer = s 'POLEDRV.POSLDisplay.1'
	}
}
)";
constexpr char kClassScript[] = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1} = s 'POSLDisplay Class'
		{
			ProgID = s 'POLEDRV.POSLDisplay.1'
			VersionIndependentProgID = s 'POLEDRV.POSLDisplay'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{6A1C3E52-9B7D-4F08-A2E6-1D5B8C9F3A74}'
		}
	}
}
)";
// What the other bitness's registration leaves when it is there: its
// server's path in its own view.
constexpr char kClassServerKey[] = "CLSID\\{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}\\InprocServer32";

}  // namespace resources
