// The registrar, type-library registration keys and activation failures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "com/activation.h"
#include "com/registrar.h"
#include "com/typelib.h"
#include "com_test_support.h"
#include "sys/debug.h"

using namespace host;
using comtest::GetString;
using comtest::KeyExists;
using comtest::ListTree;

namespace {

// Runs registration scripts, type-library registration and class activation against a temporary
// registry, then reads keys back to see what each call left behind. The tests built on kScript go
// through Apply, whose flag picks registering or unregistering and whose module path fills the
// %MODULE% placeholder; the other script tests hand their own text to RegistrarApply. Steps inside
// a test build on each other: keys planted before or between calls show what gets replaced, kept
// or removed, so their order matters. Activation failures are provoked the same way, by storing
// one registry entry at a time.
constexpr char kScript[] = R"(HKCR
{
	Sample.Thing.1 = s 'Sample Thing'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Sample Thing'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'Quoted Name' = s 'it''s 100%%'
			Flags = d '0x10'
		}
	}
}
HKLM
{
	NoRemove SOFTWARE
	{
		Sample = s 'x'
	}
}
)";

// Relative to HKEY_CLASSES_ROOT, which callers pass separately. The GUID must stay the same as in
// kScript, or the expectations look at a key the script never touches.
const std::string kClassKey = "CLSID\\{11111111-2222-3333-4444-555555555555}";

class Registrar : public comtest::TempRegistry {
 protected:
  // Returns the stored bytes unparsed, so two calls compare equal only if the file is identical. A
  // file that cannot be opened gives an empty string.
  std::string HiveText() const {
    std::ifstream in(dir_ + "/HKLM.reg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  HRESULT Apply(bool reg, const std::string& module = "/opt/sample.so") {
    return RegistrarApply(kScript, {{"MODULE", module}}, reg);
  }
};

TEST_F(Registrar, RegisterWritesKeysValuesAndReplacements) {
  ASSERT_EQ(Apply(true), S_OK);
  const std::set<std::string> expected = {
      kClassKey,
      kClassKey + "|(default)=Sample Thing",
      kClassKey + "\\Programmable",
      kClassKey + "\\InprocServer32",
      kClassKey + "\\InprocServer32|(default)=/opt/sample.so",
      kClassKey + "\\InprocServer32|ThreadingModel=Apartment",
      kClassKey + "\\Quoted Name",
      kClassKey + "\\Quoted Name|(default)=it's 100%",
      kClassKey + "\\Flags",
  };
  std::set<std::string> listed = ListTree(HKEY_CLASSES_ROOT, kClassKey);
  // The DWORD value reads back as its four bytes; check it apart.
  std::erase_if(listed, [](const std::string& s) { return s.find("\\Flags|") != std::string::npos; });
  // Set equality also catches extra keys. The doubled quote and doubled percent sign of the script
  // arrive as single ones: it''s 100%% becomes it's 100%.
  EXPECT_EQ(listed, expected);
  // size goes in as the room available in flags, four bytes for a DWORD.
  DWORD type = 0, flags = 0, size = 4;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, kClassKey + "\\Flags", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValue(key, "", &type, reinterpret_cast<uint8_t*>(&flags), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(flags, 0x10u);
  // These two lie outside the listed subtree, so they need their own look; the second shows that
  // the HKLM block of the same script was applied too.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Sample.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample"), "x");
}

TEST_F(Registrar, ForceRemoveReplacesTheWholeKey) {
  // Leftovers below the class key, one a nested subkey and one a value in a key the script also
  // creates; merging instead of replacing would keep both.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kClassKey + "\\Stale\\Deep", "", "old"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable", "Extra", "old"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000000A}", "", "other"),
            ERROR_SUCCESS);
  ASSERT_EQ(Apply(true), S_OK);
  // Registering over an existing registration must succeed as well, and the later module path
  // wins.
  ASSERT_EQ(Apply(true, "/opt/second.so"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Stale"));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable", "Extra"), "<missing>");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), "/opt/second.so");
  // Keys beside a NoRemove parent are not touched.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000000A}"), "other");
}

TEST_F(Registrar, UnregisterRemovesScriptedKeysAndKeepsNoRemove) {
  ASSERT_EQ(Apply(true), S_OK);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000000A}", "", "other"),
            ERROR_SUCCESS);
  // A plain key keeps living while it has subkeys the script does not know.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "Sample.Thing.1\\Foreign", "", "f"), ERROR_SUCCESS);
  ASSERT_EQ(Apply(false), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000000A}"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Sample.Thing.1\\Foreign"));
  // The scripted child goes even though its parent has to stay for Foreign.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Sample.Thing.1\\CLSID"));
  // SOFTWARE is marked NoRemove and stays; Sample below it is a plain key and goes.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample"));
  // Unregistering what is gone already is no failure.
  EXPECT_EQ(Apply(false), S_OK);
}

TEST_F(Registrar, MalformedScriptsWriteNothing) {
  const char* bad[] = {
      "HKCU { A = s 'x' }",                  // unknown root
      "HKCR { A = s 'x' ",                   // missing brace
      "HKCR { A = q 'x' }",                  // unknown value type
      "HKCR { A = s 'unterminated }",        // open quote
      "HKCR { A = s '%NOPE%' }",             // no replacement
      "HKCR { A = d 'ten' }",                // bad number
      "HKCR { A { val = s 'x' } }",          // value without a name
  };
  for (const char* script : bad) {
    SCOPED_TRACE(script);
    // The empty replacement list is what leaves %NOPE% without a value.
    EXPECT_EQ(RegistrarApply(script, {}, true), E_INVALIDARG);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "A"));
  }
}

// A step that fails late undoes the earlier ones: the hive is read and
// written once, or not at all, and the debug output says why.
TEST_F(Registrar, FailureHalfwayStoresNothingAndSaysWhy) {
  // Makes sure the hive exists with content, so the comparison with before is not between two
  // empty strings.
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "", "x"), ERROR_SUCCESS);
  const std::string before = HiveText();
  struct Case {
    const char* what;
    std::string script;
    std::string reason;  // in the debug output
  };
  // In both scripts First comes before the step that fails, so a registrar that stored as it went
  // would leave First behind.
  const std::vector<Case> cases = {
      {"a computed key", "HKLM { NoRemove SOFTWARE { First = s 'x' } NoRemove HARDWARE { NoRemove DEVICEMAP { SERIALCOMM = s 'x' } } }",
       "registration failed, nothing was changed"},
      {"a key past the depth", "HKCR { First = s 'x' }\nHKLM {" + [] {
         std::string deep;
         for (int i = 0; i < 513; ++i) deep += " A {";
         // Closes all 513 levels, and the text after the lambda closes HKLM. The braces balance,
         // so the depth is the only thing wrong: 513 against a limit of 512.
         return deep + std::string(513, '}');
       }() + " }",
       "key path deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created before the call and anew for each case, so the search below looks at this case's
    // output.
    DebugCapture capture;
    EXPECT_TRUE(FAILED(RegistrarApply(c.script, {}, true)));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\First"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "First"));
    EXPECT_EQ(HiveText(), before);
    bool said = false;
    for (const std::string& line : capture.Lines()) said = said || line.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << c.reason;
  }
}

TEST_F(Registrar, DeleteFlagRemovesOnRegister) {
  // Gives Old a subkey, so deleting it has to take a whole subtree.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "Old\\Sub", "", "x"), ERROR_SUCCESS);
  ASSERT_EQ(RegistrarApply("HKCR { Delete Old }", {}, true), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Old"));
}

// Three kinds of interface: dual, dispatch-only and, with flags 0, neither. The first two get an
// Interface key, the last gets none.
constexpr InterfaceInfo kDual{u"IThing", MakeGuid("{AAAAAAAA-0000-0000-0000-000000000001}"), u"", kInterfaceDual, {}};
constexpr InterfaceInfo kEvents{u"_IThingEvents", MakeGuid("{AAAAAAAA-0000-0000-0000-000000000002}"), u"",
                                kInterfaceDispatchOnly, {}};
constexpr InterfaceInfo kPlain{u"IPlain", MakeGuid("{AAAAAAAA-0000-0000-0000-000000000003}"), u"", 0, {}};
const InterfaceInfo* const kInterfaces[] = {&kDual, &kEvents, &kPlain};
// Version 2, 1 becomes the key 2.1, and language 0x0409 becomes 409, in hex without the leading
// zero.
const TypeLibInfo kLib{u"ThingLib", MakeGuid("{BBBBBBBB-0000-0000-0000-000000000001}"), 2, 1, 0x0409,
                       u"Thing 2.1 Type Library", kInterfaces, {}};

TEST_F(Registrar, TypeLibraryKeys) {
  ASSERT_EQ(RegisterTypeLib(kLib, "/opt/thing.so", "/opt"), S_OK);
  const std::string lib = "TypeLib\\{BBBBBBBB-0000-0000-0000-000000000001}";
  const std::set<std::string> expected = {
      lib,
      lib + "\\2.1",
      lib + "\\2.1|(default)=Thing 2.1 Type Library",
      lib + "\\2.1\\FLAGS",
      lib + "\\2.1\\FLAGS|(default)=0",
      lib + "\\2.1\\HELPDIR",
      lib + "\\2.1\\HELPDIR|(default)=/opt",
      lib + "\\2.1\\409",
      lib + "\\2.1\\409\\linux64",
      lib + "\\2.1\\409\\linux64|(default)=/opt/thing.so",
  };
  EXPECT_EQ(ListTree(HKEY_CLASSES_ROOT, lib), expected);
  std::string path;
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib.libid, 2, 1, 0x0409, &path), S_OK);
  EXPECT_EQ(path, "/opt/thing.so");
  // Only 2.1 is registered, so asking for 1.0 fails instead of settling for the newer major
  // version.
  EXPECT_EQ(QueryPathOfRegTypeLib(kLib.libid, 1, 0, 0x0409, &path), TYPE_E_LIBNOTREGISTERED);

  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Interface\\{AAAAAAAA-0000-0000-0000-000000000001}"), "IThing");
  // The interface points back to its library by GUID, and the Version value beside it names 2.1.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Interface\\{AAAAAAAA-0000-0000-0000-000000000002}\\TypeLib"),
            "{BBBBBBBB-0000-0000-0000-000000000001}");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Interface\\{AAAAAAAA-0000-0000-0000-000000000002}\\TypeLib", "Version"),
            "2.1");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{AAAAAAAA-0000-0000-0000-000000000003}"));

  // Another version of the library survives the unregistration of this one.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, lib + "\\1.0", "", "older"), ERROR_SUCCESS);
  ASSERT_EQ(UnRegisterTypeLib(kLib), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, lib + "\\2.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, lib + "\\1.0"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{AAAAAAAA-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Interface"));

  // With the planted version gone, 2.1 is the only one left after registering again, so
  // unregistering it must remove the library key too.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, lib + "\\1.0"), ERROR_SUCCESS);
  ASSERT_EQ(RegisterTypeLib(kLib, "/opt/thing.so", "/opt"), S_OK);
  ASSERT_EQ(UnRegisterTypeLib(kLib), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, lib));
  // Nothing is left to remove, and that still counts as success.
  EXPECT_EQ(UnRegisterTypeLib(kLib), S_OK);
}

using Activation = comtest::TempRegistry;

TEST_F(Activation, FailuresNameTheirCause) {
  constexpr CLSID kClass = MakeGuid("{CCCCCCCC-0000-0000-0000-000000000001}");
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.1", &clsid), CO_E_CLASSSTRING);
  // The ProgID exists but its CLSID text does not parse; the result is the same code as for an
  // unknown ProgID.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "Bad.Class\\CLSID", "", "not a guid"), ERROR_SUCCESS);
  EXPECT_EQ(CLSIDFromProgID(u"Bad.Class", &clsid), CO_E_CLASSSTRING);
  // Lower-case digits on purpose: the parsed value must equal kClass, which is spelled in upper
  // case.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, "Good.Class\\CLSID", "", "{cccccccc-0000-0000-0000-000000000001}"),
            ERROR_SUCCESS);
  ASSERT_EQ(CLSIDFromProgID(u"Good.Class", &clsid), S_OK);
  EXPECT_EQ(clsid, kClass);

  // Starts non-null so that the null check below proves the failing call cleared the pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  const std::string server = "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}\\InprocServer32";
  // The class now has a server entry, so the failure moves on from an unregistered class to a
  // library that cannot be found.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, server, "", dir_ + "/missing.so"), ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);

  // A library that loads but is no server.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, server, "", comtest::BuildDir() + "/lib/libposhost.so"),
            ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_ERRORINDLL);
}

}  // namespace
