// Table-driven IDispatch: name lookup and the generic Invoke.
#include <vector>

#include "com/typelib.h"

namespace host {

namespace {

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, const OLECHAR* b) {
  if (!b) return false;
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || Fold(a[i]) != Fold(b[i])) return false;
  }
  return b[i] == 0;
}

const MemberInfo* FindMember(const InterfaceInfo& info, DISPID id, MemberKind kind) {
  for (const MemberInfo& m : info.members) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, REFIID iid, const OLECHAR* const* names,
                              UINT count, DISPID* dispids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (!names || !dispids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) dispids[i] = DISPID_UNKNOWN;

  const MemberInfo* member = nullptr;
  for (const MemberInfo& m : info.members) {
    if (SameName(m.name, names[0])) {
      member = &m;
      break;
    }
  }
  if (!member) return DISP_E_UNKNOWNNAME;
  dispids[0] = member->id;

  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    for (size_t p = 0; p < member->ParamCount(); ++p) {
      if (SameName(member->params[p].name, names[i])) dispids[i] = static_cast<DISPID>(p);
    }
    if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// One Invoke in progress: the converted arguments and what must be handed
// back or freed afterwards.
class DispatchCall {
 public:
  DispatchCall(const MemberInfo& member, DISPPARAMS& params) : member_(member), params_(params) {}
  ~DispatchCall() {
    for (BSTR s : ownedStrings_) SysFreeString(s);
    for (IDispatch* d : ownedDispatch_) d->Release();
  }
  DispatchCall(const DispatchCall&) = delete;
  DispatchCall& operator=(const DispatchCall&) = delete;

  // Converts every argument; argErr gets the rgvarg index of a failure.
  HRESULT Convert(UINT* argErr) {
    const size_t n = member_.ParamCount();
    for (size_t p = 0; p < n; ++p) {
      const ParamInfo& info = member_.params[p];
      if (info.dir == ParamDir::OutRetval) {
        HRESULT hr = BindLocal(p, info.type);
        if (FAILED(hr)) return hr;
        continue;
      }
      const UINT index = params_.cArgs - 1 - static_cast<UINT>(p);
      VARIANT& arg = params_.rgvarg[index];
      const HRESULT hr = info.dir == ParamDir::In ? ConvertIn(p, info.type, arg)
                                                  : ConvertByRef(p, info, arg);
      if (FAILED(hr)) {
        if (argErr) *argErr = index;
        return hr;
      }
    }
    return S_OK;
  }

  HRESULT Call(void* object) { return member_.thunk(object, args_); }

  // Hands [in, out] and [out] values back into by-reference variants and the
  // retval into result.
  void Complete(VARIANT* result) {
    for (const Writeback& w : writebacks_) {
      VariantClear(w.target);
      w.target->vt = w.type;
      DispatchArgs::Slot& s = args_.slots_[w.param];
      if (w.type == VT_I4) w.target->lVal = s.i4;
      if (w.type == VT_BOOL) w.target->boolVal = s.b;
      if (w.type == VT_BSTR) w.target->bstrVal = std::exchange(s.bstr, nullptr);
    }
    if (!member_.HasRetval()) {
      if (result) VariantInit(result);
      return;
    }
    const size_t p = member_.ParamCount() - 1;
    DispatchArgs::Slot& s = args_.slots_[p];
    const VARTYPE type = member_.params[p].type;
    if (!result) {
      if (type == VT_BSTR) SysFreeString(std::exchange(s.bstr, nullptr));
      return;
    }
    VariantClear(result);
    result->vt = type;
    switch (type) {
      case VT_I4: result->lVal = s.i4; break;
      case VT_BOOL: result->boolVal = s.b; break;
      case VT_BSTR: result->bstrVal = std::exchange(s.bstr, nullptr); break;
      default: VariantInit(result); break;
    }
  }

  // After a failed call: what the member allocated into local storage.
  void Discard() {
    for (size_t p = 0; p < member_.ParamCount(); ++p) {
      if (member_.params[p].dir == ParamDir::In) continue;
      DispatchArgs::Slot& s = args_.slots_[p];
      if (s.pbstr == &s.bstr) SysFreeString(std::exchange(s.bstr, nullptr));
    }
  }

 private:
  struct Writeback {
    size_t param;
    VARTYPE type;
    VARIANT* target;
  };

  // Storage inside the call for an out value.
  HRESULT BindLocal(size_t p, VARTYPE type) {
    DispatchArgs::Slot& s = args_.slots_[p];
    switch (type) {
      case VT_I4: s.pi4 = &s.i4; return S_OK;
      case VT_BOOL: s.pb = &s.b; return S_OK;
      case VT_BSTR: s.pbstr = &s.bstr; return S_OK;
      default: return DISP_E_BADVARTYPE;
    }
  }

  HRESULT ConvertIn(size_t p, VARTYPE type, VARIANT& arg) {
    DispatchArgs::Slot& s = args_.slots_[p];
    if (type == VT_BSTR) {
      // A string argument is passed as it is, without a copy.
      if (arg.vt == VT_BSTR) {
        s.bstr = arg.bstrVal;
        return S_OK;
      }
      if (arg.vt == (VT_BYREF | VT_BSTR) && arg.pbstrVal) {
        s.bstr = *arg.pbstrVal;
        return S_OK;
      }
    }
    VARIANT converted;
    const HRESULT hr = VariantChangeType(&converted, &arg, 0, type);
    if (FAILED(hr)) return hr;
    switch (type) {
      case VT_I4: s.i4 = converted.lVal; break;
      case VT_BOOL: s.b = converted.boolVal; break;
      case VT_BSTR:
        s.bstr = converted.bstrVal;
        ownedStrings_.push_back(converted.bstrVal);
        break;
      case VT_DISPATCH:
        s.disp = converted.pdispVal;
        if (s.disp) ownedDispatch_.push_back(s.disp);
        break;
      default:
        VariantClear(&converted);
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
  }

  // [in, out] and [out]: a by-reference argument of exactly the declared
  // type is handed through; a by-reference VARIANT is converted into local
  // storage and written back after the call.
  HRESULT ConvertByRef(size_t p, const ParamInfo& info, VARIANT& arg) {
    DispatchArgs::Slot& s = args_.slots_[p];
    if (arg.vt == (VT_BYREF | info.type) && arg.byref) {
      switch (info.type) {
        case VT_I4: s.pi4 = arg.plVal; return S_OK;
        case VT_BOOL: s.pb = arg.pboolVal; return S_OK;
        case VT_BSTR: s.pbstr = arg.pbstrVal; return S_OK;
        default: return DISP_E_BADVARTYPE;
      }
    }
    if (arg.vt != (VT_BYREF | VT_VARIANT) || !arg.pvarVal) return DISP_E_TYPEMISMATCH;
    HRESULT hr = BindLocal(p, info.type);
    if (FAILED(hr)) return hr;
    if (info.dir == ParamDir::InOut) {
      VARIANT converted;
      hr = VariantChangeType(&converted, arg.pvarVal, 0, info.type);
      if (FAILED(hr)) return hr;
      if (info.type == VT_I4) s.i4 = converted.lVal;
      if (info.type == VT_BOOL) s.b = converted.boolVal;
      if (info.type == VT_BSTR) s.bstr = converted.bstrVal;
    }
    writebacks_.push_back({p, info.type, arg.pvarVal});
    return S_OK;
  }

  const MemberInfo& member_;
  DISPPARAMS& params_;
  DispatchArgs args_;
  std::vector<BSTR> ownedStrings_;
  std::vector<IDispatch*> ownedDispatch_;
  std::vector<Writeback> writebacks_;
};

HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID id, REFIID iid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none;
  if (!params) params = &none;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;

  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  const MemberInfo* member = nullptr;
  if (put) {
    member = FindMember(info, id, MemberKind::PropertyPut);
  } else {
    if (flags & DISPATCH_METHOD) member = FindMember(info, id, MemberKind::Method);
    if (!member && (flags & DISPATCH_PROPERTYGET)) {
      member = FindMember(info, id, MemberKind::PropertyGet);
      if (!member) {
        const MemberInfo* method = FindMember(info, id, MemberKind::Method);
        if (method && method->HasRetval()) member = method;
      }
    }
  }
  if (!member) return DISP_E_MEMBERNOTFOUND;

  if (put) {
    // The new value is the one named argument DISPID_PROPERTYPUT.
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }

  const size_t expected = member->ParamCount() - (member->HasRetval() ? 1 : 0);
  if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;

  DispatchCall call(*member, *params);
  HRESULT hr = call.Convert(argErr);
  if (FAILED(hr)) {
    call.Discard();
    return hr;
  }
  hr = call.Call(object);
  if (FAILED(hr)) {
    call.Discard();
    if (excepInfo) {
      *excepInfo = EXCEPINFO{};
      excepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  call.Complete(result);
  return hr;
}

}  // namespace host
