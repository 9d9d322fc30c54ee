// POLEDRV.dll called the way the system and a compiled client call it:
// through the system's own declarations of the entry point and of
// IClassFactory and IDispatch, not the host layer's. A slot in another
// place or another calling convention (on 32-bit Windows, __stdcall
// against the compiler's thiscall) makes these calls fail or crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "com/base.h"
#include "sys/module.h"
#include <windows.h>
#include <oleauto.h>

namespace {

// {E3F07A91-2C54-4B6D-9E18-7A2D60C5B4F1}, POSLDisplay.
constexpr ::CLSID kClsid = {0xE3F07A91, 0x2C54, 0x4B6D, {0x9E, 0x18, 0x7A, 0x2D, 0x60, 0xC5, 0xB4, 0xF1}};

std::filesystem::path ServerPath() {
  const std::string self = host::ModuleFileName(reinterpret_cast<const void*>(&ServerPath));
  return std::filesystem::path(self).parent_path() / "POLEDRV.dll";
}

TEST(SystemCall, TheServerAnswersThroughTheSystemsInterfaces) {
  HMODULE module = LoadLibraryW(ServerPath().wstring().c_str());
  ASSERT_NE(module, nullptr) << ServerPath();
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  ASSERT_NE(getClassObject, nullptr) << "DllGetClassObject is not exported by its plain name";

  ::IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  ::IDispatch* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();

  // AddRef and Release count in step.
  const ULONG added = object->AddRef();
  EXPECT_EQ(object->Release(), added - 1);

  // The server describes itself by its registered type library, not by
  // an ITypeInfo of the object.
  UINT count = 1;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  // CheckHealth (DISPID 5 in the type library) on a closed device: the
  // arguments and the result cross in the system's layout.
  wchar_t name[] = L"CheckHealth";
  LPOLESTR names[] = {name};
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 5);
  VARIANT level;
  VariantInit(&level);
  level.vt = VT_I4;
  level.lVal = 1;
  DISPPARAMS params = {&level, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argumentError = 0;
  ASSERT_EQ(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                           &exception, &argumentError),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  VariantClear(&result);

  // A name that is none: the failure comes back through the same slots.
  wchar_t unknown[] = L"NoSuchMethod";
  names[0] = unknown;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

  EXPECT_EQ(object->Release(), 0u);
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
  FreeLibrary(module);
}

}  // namespace
