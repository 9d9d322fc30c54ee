// The core of the component object model: result codes, GUIDs and their
// braced text form, IUnknown, class factories and the connection-point
// interfaces. Interfaces are C++ classes with pure virtual members, so that
// their virtual tables have the slots in declaration order.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The calling convention of COM methods and of the entry points the system
// calls (the system's STDMETHODCALLTYPE and WINAPI): __stdcall on 32-bit
// Windows, the one convention there is elsewhere. Every method of a COM
// interface and every override of one carries it; GCC refuses an override
// whose convention differs from the method it overrides. Outside the
// Windows backend, this is the one place that asks which system the code
// is compiled for.
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_COMCALL __stdcall
#else
#define HOST_COMCALL
#endif

namespace host {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using WORD = uint16_t;
using LCID = uint32_t;
using OLECHAR = char16_t;
// The system's 32-bit truth value, where an interface takes one.
using BOOL = int32_t;

// The codes are written as unsigned hex; the cast makes those with the top bit set negative, which
// is what FAILED tests.
constexpr HRESULT MakeHResult(uint32_t value) { return static_cast<HRESULT>(value); }
// True for S_FALSE as well, so comparing with S_OK is a stricter test.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Puts the low 16 bits of a system error under 0x8007: error 2 becomes 0x80070002. Zero stays
// S_OK, and a negative value is taken as an HRESULT already and passed through.
constexpr HRESULT HRESULT_FROM_WIN32(int32_t error) {
  return error <= 0 ? error : MakeHResult(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x8004015Eu);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
// Has the same value as CONNECT_E_NOCONNECTION. The meaning depends on which call returned it, and
// the two cannot be cases of one switch.
constexpr HRESULT SELFREG_E_TYPELIB = MakeHResult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);

// Class contexts for activation; only in-process servers exist here.
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
// Includes the CLSCTX_INPROC_SERVER bit, so a test for that bit accepts this value as well.
constexpr uint32_t CLSCTX_ALL = 0x17;

// The first three fields are numbers and the last is plain bytes, which matters when converting
// from text. A default GUID is all zeros and equals IID_NULL.
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace detail {
// Returns -1 for anything that is not a hex digit, which ParseGuid relies on to reject the text.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces required, hex digits
// of either case). Usable at compile time for the identifier constants.
template <typename Char>
constexpr std::optional<GUID> ParseGuid(std::basic_string_view<Char> text) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return std::nullopt;
  uint8_t bytes[16] = {};
  int nibble = 0;
  for (size_t i = 1; i < 37; ++i) {
    const Char c = text[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return std::nullopt;
      continue;
    }
    const int d = (c > 0x7F) ? -1 : detail::HexDigit(static_cast<char>(c));
    if (d < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (nibble % 2 ? d : d << 4));
    ++nibble;
  }
  GUID g;
  g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID constant from its braced text; a malformed literal does not compile.
// These headers are part of the SDK that applications build against, with
// C++17 as well: there the check holds wherever the GUID initialises a
// constexpr variable, as every one here does; C++20 makes it hold for every
// call.
#if defined(__cpp_consteval)
#define POLEDRV_CONSTEVAL consteval
#else
#define POLEDRV_CONSTEVAL constexpr
#endif
POLEDRV_CONSTEVAL GUID MakeGuid(const char* text) {
  std::string_view view(text);
  const auto g = ParseGuid(view);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// Braced upper-case text form, as the registry stores identifiers.
std::string GuidToString(REFGUID guid);
std::u16string GuidToString16(REFGUID guid);
// CO_E_CLASSSTRING for anything but the braced form.
HRESULT CLSIDFromString(std::u16string_view text, CLSID* clsid);

inline constexpr GUID IID_NULL{};
inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IConnectionPointContainer =
    MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints =
    MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");

class IUnknown {
 public:
  virtual HRESULT HOST_COMCALL QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG HOST_COMCALL AddRef() = 0;
  virtual ULONG HOST_COMCALL Release() = 0;

 protected:
  // Protected, so an object cannot be deleted through an interface pointer; its lifetime ends
  // through Release. Not being virtual, the destructor adds no slot to the table.
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT HOST_COMCALL CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT HOST_COMCALL LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT HOST_COMCALL GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT HOST_COMCALL GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT HOST_COMCALL Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT HOST_COMCALL Unadvise(uint32_t cookie) = 0;
  virtual HRESULT HOST_COMCALL EnumConnections(IUnknown** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IEnumConnectionPoints : public IUnknown {
 public:
  virtual HRESULT HOST_COMCALL Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT HOST_COMCALL Skip(ULONG count) = 0;
  virtual HRESULT HOST_COMCALL Reset() = 0;
  virtual HRESULT HOST_COMCALL Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT HOST_COMCALL EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT HOST_COMCALL FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// How an object with ComObject's IUnknown ends.
enum class ComLifetime {
  // Made with new: the last Release deletes it.
  Heap,
  // Owned by its scope or its owner: the count is kept, nothing is deleted.
  Owned,
};

// IUnknown for an object reached through one interface pointer. Interface
// is the interface it implements (a chain of single inheritance down from
// IUnknown); Iids are the one or two ids of that chain that QueryInterface
// answers besides IID_IUnknown. The count starts at one, the creator's
// reference. Derived is the object's own class, which the last Release of
// a Heap object deletes (a private destructor needs `friend ComObject;`).
// The three methods are written here once for every such object.
template <typename Derived, typename Interface, ComLifetime lifetime, const IID&... Iids>
class ComObject : public Interface {
  static_assert(sizeof...(Iids) == 1 || sizeof...(Iids) == 2, "an object with one or two interfaces");

 public:
  HRESULT HOST_COMCALL QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || ((iid == Iids) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG HOST_COMCALL AddRef() override { return ++refs_; }
  ULONG HOST_COMCALL Release() override {
    const ULONG left = --refs_;
    if constexpr (lifetime == ComLifetime::Heap) {
      if (left == 0) delete static_cast<Derived*>(this);
    }
    return left;
  }

  // The references held now.
  ULONG References() const { return refs_.load(); }

 protected:
  ComObject() = default;
  ~ComObject() = default;

  // Takes a reference unless the last one has gone: an object on its way
  // out, reached from a thread that holds none.
  bool AddRefUnlessReleased() {
    ULONG refs = refs_.load();
    do {
      if (refs == 0) return false;
    } while (!refs_.compare_exchange_weak(refs, refs + 1));
    return true;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Owning interface pointer: releases what it holds.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    // The member is null before Release runs, so code reached from the object's destruction does
    // not find the old pointer here.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Lends the pointer without AddRef; it is good only while some reference is held.
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases the old pointer first.
  T** Put() {
    // The callee overwrites the pointer without releasing it, so the old reference has to go
    // first. What it stores must be a reference this object may own.
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    // An empty pointer answers E_POINTER and leaves *out as it was. Otherwise *out is emptied
    // before the query. The iid has to be that of U, since the void pointer carries no type to
    // check.
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace host
