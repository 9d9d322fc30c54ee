// What POLEDRV.dll carries for the system against what the service object
// itself answers: the type library compiled from the IDL, member by member
// against the table its IDispatch works from, and the version and name
// resources against core/resources.h.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/resources.h"
#include "server_tables.h"
#include "sys/module.h"
#include "sys/text.h"
#include <windows.h>
#include <oleauto.h>

using servertables::Coclass;
using servertables::Events;
using servertables::Interface;
using servertables::Library;

namespace {

std::wstring ServerPath() {
  const std::filesystem::path self =
      host::ModuleFileName(reinterpret_cast<const void*>(&ServerPath));
  return (self.parent_path() / "POLEDRV.dll").wstring();
}

template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

std::u16string Text(BSTR text) {
  std::u16string out(reinterpret_cast<const char16_t*>(text ? text : L""), text ? SysStringLen(text) : 0);
  SysFreeString(text);
  return out;
}

// The automation type of a parameter, and whether it is passed by
// reference; an interface pointer is passed in.
VARTYPE TypeOf(const TYPEDESC& desc, bool* byReference) {
  *byReference = false;
  if (desc.vt != VT_PTR) return desc.vt;
  const TYPEDESC& target = *desc.lptdesc;
  if (target.vt == VT_USERDEFINED) return VT_DISPATCH;
  *byReference = true;
  return target.vt;
}

TEST(TypeLibrary, DescribesTheTableOfIPOSLDisplay) {
  Held<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(ServerPath().c_str(), REGKIND_NONE, &lib.p), S_OK);
  Held<ITypeInfo> dispatchInfo;
  ASSERT_EQ(lib.p->GetTypeInfoOfGuid(reinterpret_cast<const GUID&>(Interface().iid), &dispatchInfo.p), S_OK);
  // The dual interface's own functions are in its vtable description.
  HREFTYPE ref = 0;
  ASSERT_EQ(dispatchInfo.p->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  Held<ITypeInfo> info;
  ASSERT_EQ(dispatchInfo.p->GetRefTypeInfo(ref, &info.p), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info.p->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
  const UINT count = attributes->cFuncs;
  info.p->ReleaseTypeAttr(attributes);
  const auto& members = Interface().members;
  ASSERT_EQ(count, members.size());

  for (UINT i = 0; i < count; ++i) {
    const host::MemberInfo& member = members[i];
    SCOPED_TRACE(host::Utf16ToUtf8(member.name));
    FUNCDESC* function = nullptr;
    ASSERT_EQ(info.p->GetFuncDesc(i, &function), S_OK);
    EXPECT_EQ(function->memid, member.id);
    // Slot order: the vtable offset after the seven IUnknown and IDispatch slots.
    EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    ASSERT_EQ(static_cast<size_t>(function->cParams), member.ParamCount());
    BSTR names[host::kMaxParams + 1] = {};
    UINT got = 0;
    ASSERT_EQ(info.p->GetNames(function->memid, names, host::kMaxParams + 1, &got), S_OK);
    ASSERT_EQ(got, member.ParamCount() + 1);
    EXPECT_EQ(Text(names[0]), member.name);
    for (size_t p = 0; p < member.ParamCount(); ++p) {
      const host::ParamInfo& param = member.params[p];
      const ELEMDESC& element = function->lprgelemdescParam[p];
      EXPECT_EQ(Text(names[p + 1]), param.name);
      bool byReference = false;
      EXPECT_EQ(TypeOf(element.tdesc, &byReference), param.type) << p;
      const USHORT flags = element.paramdesc.wParamFlags;
      const bool in = flags & PARAMFLAG_FIN, out = flags & PARAMFLAG_FOUT,
                 retval = flags & PARAMFLAG_FRETVAL;
      switch (param.dir) {
        case host::ParamDir::In: EXPECT_TRUE(!out && !retval) << p; break;
        case host::ParamDir::InOut: EXPECT_TRUE(in && out && byReference) << p; break;
        case host::ParamDir::Out: EXPECT_TRUE(!in && out && !retval && byReference) << p; break;
        case host::ParamDir::OutRetval: EXPECT_TRUE(out && retval && byReference) << p; break;
      }
    }
    BSTR help = nullptr;
    ASSERT_EQ(info.p->GetDocumentation(function->memid, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(help), member.help);
    info.p->ReleaseFuncDesc(function);
  }
}

TEST(TypeLibrary, NamesTheLibraryAndItsCoclass) {
  Held<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(ServerPath().c_str(), REGKIND_NONE, &lib.p), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(lib.p->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(std::memcmp(&attributes->guid, &Library().libid, sizeof(GUID)), 0);
  EXPECT_EQ(attributes->wMajorVerNum, Library().majorVersion);
  EXPECT_EQ(attributes->wMinorVerNum, Library().minorVersion);
  EXPECT_EQ(attributes->lcid, Library().lcid);
  lib.p->ReleaseTLibAttr(attributes);
  BSTR name = nullptr, help = nullptr;
  ASSERT_EQ(lib.p->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), Library().name);
  EXPECT_EQ(Text(help), Library().help);

  Held<ITypeInfo> coclass;
  ASSERT_EQ(lib.p->GetTypeInfoOfGuid(reinterpret_cast<const GUID&>(Coclass().clsid), &coclass.p), S_OK);
  ASSERT_EQ(coclass.p->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), Coclass().name);
  EXPECT_EQ(Text(help), Coclass().help);
  Held<ITypeInfo> events;
  ASSERT_EQ(lib.p->GetTypeInfoOfGuid(reinterpret_cast<const GUID&>(Events().iid), &events.p), S_OK);
  ASSERT_EQ(events.p->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), Events().name);
  EXPECT_EQ(Text(help), Events().help);
}

// The version block of a module; empty when it has none.
std::string VersionBlock(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::string block(size, '\0');
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  return block;
}

TEST(Resources, VersionAndNameAreThoseOfTheServer) {
  const std::wstring path = ServerPath();
  std::string block = VersionBlock(path);
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const auto& file = resources::kFileVersion;
  const auto& product = resources::kProductVersion;
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(file[0] << 16 | file[1]));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(file[2] << 16 | file[3]));
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(product[0] << 16 | product[1]));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(product[2] << 16 | product[3]));
  void* selfRegister = nullptr;
  EXPECT_EQ(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister", &selfRegister,
                           &length) != FALSE,
            resources::kSelfRegistering);

  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  wchar_t name[32] = {};
  const int n = LoadStringW(module, resources::kProjectNameId, name, 32);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(n)),
            resources::kProjectName);
  FreeLibrary(module);
}

// The modules of ours beside POLEDRV.dll carry the package version.
TEST(Resources, TheOtherModulesCarryThePackageVersion) {
  for (const wchar_t* file : {L"LineDisplayControl.dll", L"polecfg.exe", L"poledisplay.exe"}) {
    const std::wstring path = (std::filesystem::path(ServerPath()).parent_path() / file).wstring();
    SCOPED_TRACE(std::filesystem::path(path).string());
    std::string block = VersionBlock(path);
    ASSERT_FALSE(block.empty());
    wchar_t* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::filesystem::path(std::wstring(text)).string(), POLEDRV_PACKAGE_VERSION);
  }
}

}  // namespace
