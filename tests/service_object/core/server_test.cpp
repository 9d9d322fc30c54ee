// libPOLEDRV.so as the control object meets it: registered with regsvr,
// created through activation by its ProgIDs, unloaded when unused.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/automation.h"
#include "com_test_support.h"
#include "core/iposlDisplay.h"
#include "core_test_support.h"
#include "support/test_support.h"

using namespace host;
using comtest::GetString;
using comtest::KeyExists;
using comtest::ListTree;

namespace {

using testsupport::RunRegsvr;
using testsupport::ServerLibrary;

const std::string kClsid = "{E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}";
const std::string kLibid = "{6A1C3E52-9B7D-4F08-A2E6-1D5B8C9F3A74}";
const std::string kClassKey = "CLSID\\" + kClsid;

std::set<std::string> ServerKeys() {
  std::set<std::string> keys;
  for (const char* root : {"POLEDRV.POSLDisplay.1", "POLEDRV.POSLDisplay"}) keys.merge(ListTree(HKEY_CLASSES_ROOT, root));
  keys.merge(ListTree(HKEY_CLASSES_ROOT, kClassKey));
  return keys;
}

class Server : public comtest::TempRegistry {};

TEST_F(Server, RegisteringTwiceLeavesOneSetOfKeysWithTheCurrentPath) {
  // A stale registration from elsewhere is replaced as a whole.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "", "/old/libPOLEDRV.so"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kClassKey + "\\Stale", "", "x"), ERROR_SUCCESS);
  ASSERT_EQ(RunRegsvr({ServerLibrary()}), 0);
  ASSERT_EQ(RunRegsvr({ServerLibrary()}), 0);

  const std::string path = ServerLibrary();
  const std::set<std::string> expected = {
      "POLEDRV.POSLDisplay.1",
      "POLEDRV.POSLDisplay.1|(default)=POSLDisplay Class",
      "POLEDRV.POSLDisplay.1\\CLSID",
      "POLEDRV.POSLDisplay.1\\CLSID|(default)=" + kClsid,
      "POLEDRV.POSLDisplay",
      "POLEDRV.POSLDisplay|(default)=POSLDisplay Class",
      "POLEDRV.POSLDisplay\\CLSID",
      "POLEDRV.POSLDisplay\\CLSID|(default)=" + kClsid,
      "POLEDRV.POSLDisplay\\CurVer",
      "POLEDRV.POSLDisplay\\CurVer|(default)=POLEDRV.POSLDisplay.1",
      kClassKey,
      kClassKey + "|(default)=POSLDisplay Class",
      kClassKey + "\\ProgID",
      kClassKey + "\\ProgID|(default)=POLEDRV.POSLDisplay.1",
      kClassKey + "\\VersionIndependentProgID",
      kClassKey + "\\VersionIndependentProgID|(default)=POLEDRV.POSLDisplay",
      kClassKey + "\\Programmable",
      kClassKey + "\\InprocServer32",
      kClassKey + "\\InprocServer32|(default)=" + path,
      kClassKey + "\\InprocServer32|ThreadingModel=Apartment",
      kClassKey + "\\TypeLib",
      kClassKey + "\\TypeLib|(default)=" + kLibid,
  };
  EXPECT_EQ(ServerKeys(), expected);

  const std::string lib = "TypeLib\\" + kLibid + "\\1.0";
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, lib), "POLEDRV 1.0 Type Library");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, lib + "\\409\\linux64"), path);
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Interface\\{5C9B2D70-A1E3-4F86-B07D-3E94F1A6C258}"), "IPOSLDisplay");
}

TEST_F(Server, UnregistrationRemovesTheServerAndKeepsClsid) {
  ASSERT_EQ(RunRegsvr({ServerLibrary()}), 0);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000AB}", "", "other"),
            ERROR_SUCCESS);
  ASSERT_EQ(RunRegsvr({"-u", ServerLibrary()}), 0);

  EXPECT_TRUE(ServerKeys().empty());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000AB}"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibid));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{5C9B2D70-A1E3-4F86-B07D-3E94F1A6C258}"));

  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"POLEDRV.POSLDisplay", &clsid), CO_E_CLASSSTRING);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_POSLDisplay, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  // Only registration is needed once again, and only CLSID stays after the
  // last unregistration even when nothing else was beside it.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000AB}"), ERROR_SUCCESS);
  ASSERT_EQ(RunRegsvr({ServerLibrary()}), 0);
  ASSERT_EQ(RunRegsvr({"-u", ServerLibrary()}), 0);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

// The package registers the library by its soname link, which outlives an
// upgrade that replaces the versioned file behind it: the registration keeps
// the link's name, with the folder it was reached through resolved.
TEST_F(Server, RegistrationNamesTheFileAsItWasLoaded) {
  char lib[PATH_MAX];
  ASSERT_NE(realpath((comtest::BuildDir() + "/lib").c_str(), lib), nullptr);
  const std::string linked = dir_ + "/linked-lib";
  std::filesystem::create_directory_symlink(lib, linked);
  const std::string cases[][2] = {
      {linked + "/libPOLEDRV.so.1", std::string(lib) + "/libPOLEDRV.so.1"},
      {std::string(lib) + "/libPOLEDRV.so", std::string(lib) + "/libPOLEDRV.so"},
  };
  for (const auto& [given, recorded] : cases) {
    SCOPED_TRACE(given);
    ASSERT_EQ(RunRegsvr({given}), 0);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), recorded);
  }
  std::filesystem::remove(linked);
}

TEST_F(Server, RegsvrReportsFailure) {
  EXPECT_NE(RunRegsvr({}), 0);
  EXPECT_NE(RunRegsvr({dir_ + "/missing.so"}), 0);
  EXPECT_NE(RunRegsvr({comtest::BuildDir() + "/lib/libposhost.so"}), 0);  // no entry points
  EXPECT_NE(RunRegsvr({"-x", ServerLibrary()}), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(Server, OnlyTheFourEntryPointsAreExported) {
  void* handle = dlopen(ServerLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(handle, "_Z6TheAppv"), nullptr);
  EXPECT_EQ(dlsym(handle, "kPOLEDRVLibInfo"), nullptr);
  dlclose(handle);
}

class Activated : public comtest::TempRegistry {
 protected:
  void SetUp() override {
    comtest::TempRegistry::SetUp();
    ASSERT_EQ(RunRegsvr({ServerLibrary()}), 0);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    comtest::TempRegistry::TearDown();
  }
};

TEST_F(Activated, EitherProgIdCreatesAnObjectWithExactlyFourInterfaces) {
  for (const char16_t* progId : {kProgId, kVersionIndependentProgId}) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_POSLDisplay);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()), S_OK);
    for (const IID& iid : {IID_IUnknown, IID_IPOSLDisplay, IID_IDispatch, IID_IConnectionPointContainer}) {
      ComPtr<IUnknown> p;
      EXPECT_EQ(object.As(iid, &p), S_OK) << GuidToString(iid);
    }
    for (const IID& iid : {DIID__IPOSLDisplayEvents, IID_IClassFactory, IID_IConnectionPoint}) {
      ComPtr<IUnknown> p;
      EXPECT_EQ(object.As(iid, &p), E_NOINTERFACE) << GuidToString(iid);
    }
  }
}

TEST_F(Activated, LateBoundCallsReachTheServer) {
  ComPtr<IDispatch> display;
  ASSERT_EQ(CoCreateInstance(CLSID_POSLDisplay, nullptr, CLSCTX_ALL, IID_IDispatch, display.PutVoid()), S_OK);

  const OLECHAR* names[] = {u"DirectIO"};
  DISPID id = 0;
  ASSERT_EQ(display->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 6);

  // [in, out] number and string come back unchanged, across the module
  // boundary.
  int32_t data = 31;
  BSTR text = SysAllocString(u"unchanged");
  VARIANT result;
  ASSERT_EQ(coretest::InvokeDirectIO(display.Get(), 1, &data, &text, &result), S_OK);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(data, 31);
  EXPECT_EQ(BstrView(text), u"unchanged");
  SysFreeString(text);

  names[0] = u"RetrieveStatistics";
  ASSERT_EQ(display->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
  DISPPARAMS none;
  ASSERT_EQ(display->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.bstrVal, nullptr);
}

TEST_F(Activated, UnusedServerIsUnloaded) {
  const std::string path = ServerLibrary();
  {
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(CLSID_POSLDisplay, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              S_OK);
    CoFreeUnusedLibraries();
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr) << "unloaded while an object lives";
    if (loaded) dlclose(loaded);
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
