#include "com/connection_points.h"

#include <atomic>

namespace host {

namespace {

class EmptyEnum final : public IEnumConnectionPoints {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumConnectionPoints) {
      *object = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (count > 0 && !points) return E_POINTER;
    if (fetched) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(IEnumConnectionPoints** copy) override { return CreateEmptyConnectionPointEnum(copy); }

 private:
  ~EmptyEnum() = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT CreateEmptyConnectionPointEnum(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = new EmptyEnum;
  return S_OK;
}

}  // namespace host
