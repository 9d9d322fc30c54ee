/*
 * Formats GUIDs as braced upper-case text and reads CLSIDs back from it through ParseGuid, which
 * accepts what GuidToString writes.
 */
#include <cstdio>

#include "com/base.h"
#include "sys/text.h"

namespace host {

std::string GuidToString(REFGUID g) {
  // 38 characters of text and the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::u16string GuidToString16(REFGUID guid) { return Utf8ToUtf16(GuidToString(guid)); }

HRESULT CLSIDFromString(std::u16string_view text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  const auto g = ParseGuid(text);
  // *clsid keeps its old value on malformed text.
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

}  // namespace host
