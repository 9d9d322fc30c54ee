// BSTR strings and VARIANT values on Linux: the host layer allocates the
// strings itself and converts between the few types the interfaces use.
#include "com/automation.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sys/text.h"

namespace host {

namespace {

// The byte length sits in the 32 bits before the characters, as callers
// expect; the size of the whole block in the 32 bits before that.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kHeader = 2 * sizeof(uint32_t);

// Freed strings of up to kCachedBlock bytes are kept per thread for the
// next ones, as the system's own allocator of these strings does: a call
// that passes a text (every DisplayText) allocates nothing once its thread
// has made one before. Blocks come in sizes of kBlockStep bytes so that a
// kept one fits texts of about the same length. Under a sanitizer every
// string is its own allocation, so that a string used after it was freed
// is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kCachedBlock = 0;
#else
constexpr size_t kCachedBlock = 512;
#endif
constexpr size_t kBlockStep = 64;

class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
    gone = true;
  }
  // Set once the thread's cache has been destroyed (strings freed by
  // destructors that run after it, at the thread's or the program's end).
  static thread_local bool gone;
  uint8_t* Take(size_t size) {
    for (size_t i = 0; i < count_; ++i) {
      if (SizeOf(blocks_[i]) == size) {
        uint8_t* block = blocks_[i];
        blocks_[i] = blocks_[--count_];
        return block;
      }
    }
    return nullptr;
  }
  // False when the cache is full; the block is then the caller's to free.
  bool Keep(uint8_t* block) {
    if (count_ == kSlots) return false;
    blocks_[count_++] = block;
    return true;
  }
  static uint32_t SizeOf(const uint8_t* block) {
    uint32_t size;
    std::memcpy(&size, block, sizeof size);
    return size;
  }

 private:
  static constexpr size_t kSlots = 8;
  uint8_t* blocks_[kSlots] = {};
  size_t count_ = 0;
};

thread_local bool BlockCache::gone = false;
thread_local BlockCache cache;

uint8_t* AllocateBlock(size_t needed) {
  if (needed <= kCachedBlock && !BlockCache::gone) {
    const size_t size = (needed + kBlockStep - 1) / kBlockStep * kBlockStep;
    if (uint8_t* kept = cache.Take(size)) return kept;
    needed = size;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(needed));
  if (block) {
    const uint32_t size = static_cast<uint32_t>(needed);
    std::memcpy(block, &size, sizeof size);
  }
  return block;
}

void FreeBlock(uint8_t* block) {
  if (BlockCache::SizeOf(block) <= kCachedBlock && !BlockCache::gone && cache.Keep(block)) return;
  std::free(block);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > (std::numeric_limits<uint32_t>::max() - kHeader - 2) / 2) return nullptr;
  const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  uint8_t* block = AllocateBlock(kHeader + bytes + sizeof(OLECHAR));
  if (!block) return nullptr;
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block + kHeader - kPrefix, &prefix, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kHeader);
  if (text) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocString(std::u16string_view(text));
}

void SysFreeString(BSTR text) {
  if (text) FreeBlock(reinterpret_cast<uint8_t*>(text) - kHeader);
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - kPrefix, kPrefix);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->byref = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocString(BstrView(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
    src->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

namespace {

// The value a variant carries, with by-reference forms followed.
const VARIANT* Dereference(const VARIANT* src, VARIANT* scratch) {
  if (src->vt == (VT_BYREF | VT_VARIANT)) return src->pvarVal ? src->pvarVal : nullptr;
  if (!(src->vt & VT_BYREF)) return src;
  if (!src->byref) return nullptr;
  scratch->vt = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
  switch (scratch->vt) {
    case VT_I2: scratch->iVal = *src->piVal; break;
    case VT_I4: scratch->lVal = *src->plVal; break;
    case VT_BOOL: scratch->boolVal = *src->pboolVal; break;
    case VT_BSTR: scratch->bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: scratch->pdispVal = *reinterpret_cast<IDispatch**>(src->byref); break;
    case VT_UNKNOWN: scratch->punkVal = *reinterpret_cast<IUnknown**>(src->byref); break;
    default: return nullptr;
  }
  return scratch;
}

// Numbers in text: optional blanks and sign, decimal digits, optional blanks.
// "True"/"False" are the Automation spellings of the booleans.
HRESULT ParseNumber(std::u16string_view text, int64_t* value) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  size_t b = narrow.find_first_not_of(" \t");
  size_t e = narrow.find_last_not_of(" \t");
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  std::string_view s(narrow.data() + b, e - b + 1);
  if (s == "True" || s == "true" || s == "TRUE") {
    *value = -1;
    return S_OK;
  }
  if (s == "False" || s == "false" || s == "FALSE") {
    *value = 0;
    return S_OK;
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (ec != std::errc() || ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
  *value = v;
  return S_OK;
}

HRESULT ToInteger(const VARIANT& v, int64_t* value) {
  switch (v.vt) {
    case VT_EMPTY: *value = 0; return S_OK;
    case VT_I2: *value = v.iVal; return S_OK;
    case VT_I4: *value = v.lVal; return S_OK;
    case VT_BOOL: *value = v.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: return ParseNumber(BstrView(v.bstrVal), value);
    case VT_DISPATCH:
    case VT_UNKNOWN: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t /*flags*/, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT scratch;
  const VARIANT* from = Dereference(src, &scratch);
  if (!from) return DISP_E_BADVARTYPE;

  VARIANT out;
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL: {
      int64_t n = 0;
      const HRESULT hr = ToInteger(*from, &n);
      if (FAILED(hr)) return hr;
      out.vt = vt;
      if (vt == VT_BOOL) {
        out.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
      } else if (vt == VT_I2) {
        if (n < INT16_MIN || n > INT16_MAX) return DISP_E_OVERFLOW;
        out.iVal = static_cast<int16_t>(n);
      } else {
        if (n < INT32_MIN || n > INT32_MAX) return DISP_E_OVERFLOW;
        out.lVal = static_cast<int32_t>(n);
      }
      break;
    }
    case VT_BSTR: {
      std::u16string text;
      switch (from->vt) {
        case VT_EMPTY: break;
        case VT_BSTR: text = BstrView(from->bstrVal); break;
        case VT_I2: text = Utf8ToUtf16(std::to_string(from->iVal)); break;
        case VT_I4: text = Utf8ToUtf16(std::to_string(from->lVal)); break;
        case VT_BOOL: text = from->boolVal ? u"True" : u"False"; break;
        case VT_DISPATCH:
        case VT_UNKNOWN: return DISP_E_TYPEMISMATCH;
        default: return DISP_E_BADVARTYPE;
      }
      out.vt = VT_BSTR;
      out.bstrVal = SysAllocString(text);
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_DISPATCH: {
      out.vt = VT_DISPATCH;
      if (from->vt == VT_EMPTY) {
        out.pdispVal = nullptr;
      } else if (from->vt == VT_DISPATCH) {
        out.pdispVal = from->pdispVal;
        if (out.pdispVal) out.pdispVal->AddRef();
      } else if (from->vt == VT_UNKNOWN) {
        out.pdispVal = nullptr;
        if (from->punkVal &&
            FAILED(from->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out.pdispVal)))) {
          return DISP_E_TYPEMISMATCH;
        }
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

}  // namespace host
