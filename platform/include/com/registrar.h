// The registrar: applies a registration script to the registry, in register
// or unregister mode. A script names a root (HKCR, HKLM or their long names)
// and nests keys in braces:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {00000000-0000-0000-0000-000000000000} = s 'Some Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A key may carry a default value (`= s 'text'` or `= d 'number'`); `val
// Name = ...` sets a named value. Names are bare words or quoted; a quoted
// text doubles an apostrophe to contain one. A bare word that starts with a
// brace and a hex digit is a GUID name, not a block. %NAME% is replaced from
// the replacement map, %% stands for one percent sign.
//
// Register mode creates the keys and values; a ForceRemove key is deleted with
// all its subkeys before it is written again; a Delete key is deleted and not
// written. Unregister mode removes a ForceRemove key with its subkeys, removes
// a plain key's scripted subkeys and values and then the key itself unless
// other subkeys remain, and keeps a NoRemove key (its scripted contents are
// still removed). Keys that are already gone are skipped.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "com/base.h"

namespace host {

using RegistrarReplacements = std::map<std::string, std::string, std::less<>>;

// S_OK, E_INVALIDARG for a script that does not parse (nothing is written),
// or the registry's failure as HRESULT_FROM_WIN32.
HRESULT RegistrarApply(std::string_view script, const RegistrarReplacements& replacements,
                       bool registerMode);

}  // namespace host
