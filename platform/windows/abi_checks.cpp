// The host layer's COM types and interfaces are laid out as the system's,
// so that pointers pass between the two unchanged: this file holds them to
// it at compile time, in each bitness it is built for. It has no code.
//
// A slot of a host interface matches the system's slot of the same name
// when both take the same calling convention (GCC keeps it in the type of
// a member pointer), return the same size and take as many parameters of
// the same sizes. Slot order is the declaration order on both sides; the
// tests under Wine call host objects through the system's interfaces.
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "com/automation.h"
#include "com/base.h"
#include "win32.h"

#include <ocidl.h>

namespace host {
namespace {

enum class Convention { Plain, Stdcall };

template <typename Method>
struct Slot;
template <typename R, typename C, typename... A>
struct Slot<R (C::*)(A...)> {
  static constexpr Convention convention = Convention::Plain;
  using Result = R;
  using Params = std::tuple<A...>;
};
#if !defined(_WIN64)
// 64-bit Windows has one convention: there the two forms are one type.
template <typename R, typename C, typename... A>
struct Slot<R (__stdcall C::*)(A...)> {
  static constexpr Convention convention = Convention::Stdcall;
  using Result = R;
  using Params = std::tuple<A...>;
};
#endif

template <typename A, typename B>
struct SameSizes : std::false_type {};
template <typename... A, typename... B>
  requires(sizeof...(A) == sizeof...(B))
struct SameSizes<std::tuple<A...>, std::tuple<B...>>
    : std::bool_constant<((sizeof(A) == sizeof(B)) && ...)> {};

template <auto HostMethod, auto SystemMethod>
constexpr bool SlotMatches() {
  using H = Slot<decltype(HostMethod)>;
  using S = Slot<decltype(SystemMethod)>;
  return H::convention == S::convention && sizeof(typename H::Result) == sizeof(typename S::Result) &&
         SameSizes<typename H::Params, typename S::Params>::value;
}

#define HOST_SLOT(Interface, Method)                                           \
  static_assert(SlotMatches<&host::Interface::Method, &::Interface::Method>(), \
                #Interface "::" #Method " differs from the system's slot")

// The system's IUnknown adds a typed QueryInterface template: its slot is
// the one that takes the IID.
static_assert(SlotMatches<&host::IUnknown::QueryInterface,
                          static_cast<::HRESULT (STDMETHODCALLTYPE ::IUnknown::*)(const ::IID&, void**)>(
                              &::IUnknown::QueryInterface)>(),
              "IUnknown::QueryInterface differs from the system's slot");
HOST_SLOT(IUnknown, AddRef);
HOST_SLOT(IUnknown, Release);
HOST_SLOT(IClassFactory, CreateInstance);
HOST_SLOT(IClassFactory, LockServer);
HOST_SLOT(IDispatch, GetTypeInfoCount);
HOST_SLOT(IDispatch, GetTypeInfo);
HOST_SLOT(IDispatch, GetIDsOfNames);
HOST_SLOT(IDispatch, Invoke);
HOST_SLOT(IConnectionPoint, GetConnectionInterface);
HOST_SLOT(IConnectionPoint, GetConnectionPointContainer);
HOST_SLOT(IConnectionPoint, Advise);
HOST_SLOT(IConnectionPoint, Unadvise);
HOST_SLOT(IConnectionPoint, EnumConnections);
HOST_SLOT(IEnumConnectionPoints, Next);
HOST_SLOT(IEnumConnectionPoints, Skip);
HOST_SLOT(IEnumConnectionPoints, Reset);
HOST_SLOT(IEnumConnectionPoints, Clone);
HOST_SLOT(IConnectionPointContainer, EnumConnectionPoints);
HOST_SLOT(IConnectionPointContainer, FindConnectionPoint);

#undef HOST_SLOT

// An interface is its vtable pointer alone, as the system's.
static_assert(sizeof(IUnknown) == sizeof(void*) && sizeof(IDispatch) == sizeof(void*));

// The deferred fill-in of an exception is called in the system's convention.
template <typename F>
struct Function;
template <typename R, typename... A>
struct Function<R (*)(A...)> {
  static constexpr Convention convention = Convention::Plain;
};
#if !defined(_WIN64)
template <typename R, typename... A>
struct Function<R(__stdcall*)(A...)> {
  static constexpr Convention convention = Convention::Stdcall;
};
#endif
static_assert(Function<decltype(EXCEPINFO::pfnDeferredFillIn)>::convention ==
              Function<decltype(::EXCEPINFO::pfnDeferredFillIn)>::convention);

static_assert(sizeof(GUID) == sizeof(::GUID));
static_assert(sizeof(OLECHAR) == sizeof(::OLECHAR));
// A BSTR points at the characters, as the system's: the same size, and
// its length prefix is the system's (SysStringLen is the system's).
static_assert(sizeof(BSTR) == sizeof(::BSTR) && sizeof(*BSTR{}) == sizeof(*::BSTR{}));
static_assert(sizeof(VARIANT_BOOL) == sizeof(::VARIANT_BOOL));
static_assert(sizeof(BOOL) == sizeof(::BOOL));
// 16 bytes on 32-bit Windows, 24 on 64-bit.
static_assert(sizeof(VARIANT) == sizeof(::VARIANT));
static_assert(alignof(VARIANT) == alignof(::VARIANT));
static_assert(offsetof(VARIANT, lVal) == offsetof(::VARIANT, lVal));
static_assert(offsetof(VARIANT, bstrVal) == offsetof(::VARIANT, bstrVal));
static_assert(offsetof(VARIANT, pvarVal) == offsetof(::VARIANT, pvarVal));
static_assert(sizeof(DISPPARAMS) == sizeof(::DISPPARAMS));
static_assert(offsetof(DISPPARAMS, rgdispidNamedArgs) == offsetof(::DISPPARAMS, rgdispidNamedArgs));
static_assert(offsetof(DISPPARAMS, cArgs) == offsetof(::DISPPARAMS, cArgs));
static_assert(offsetof(DISPPARAMS, cNamedArgs) == offsetof(::DISPPARAMS, cNamedArgs));
static_assert(sizeof(EXCEPINFO) == sizeof(::EXCEPINFO));
static_assert(offsetof(EXCEPINFO, bstrSource) == offsetof(::EXCEPINFO, bstrSource));
static_assert(offsetof(EXCEPINFO, bstrDescription) == offsetof(::EXCEPINFO, bstrDescription));
static_assert(offsetof(EXCEPINFO, dwHelpContext) == offsetof(::EXCEPINFO, dwHelpContext));
static_assert(offsetof(EXCEPINFO, pfnDeferredFillIn) == offsetof(::EXCEPINFO, pfnDeferredFillIn));
static_assert(offsetof(EXCEPINFO, scode) == offsetof(::EXCEPINFO, scode));

}  // namespace
}  // namespace host
