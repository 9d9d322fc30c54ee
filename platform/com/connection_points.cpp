#include "com/connection_points.h"

namespace host {

namespace {

class EmptyEnum final
    : public ComObject<EmptyEnum, IEnumConnectionPoints, ComLifetime::Heap, IID_IEnumConnectionPoints> {
 public:
  HRESULT HOST_COMCALL Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (count > 0 && !points) return E_POINTER;
    if (fetched) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT HOST_COMCALL Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
  HRESULT HOST_COMCALL Reset() override { return S_OK; }
  HRESULT HOST_COMCALL Clone(IEnumConnectionPoints** copy) override { return CreateEmptyConnectionPointEnum(copy); }

 private:
  friend ComObject;
  ~EmptyEnum() = default;
};

}  // namespace

HRESULT CreateEmptyConnectionPointEnum(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = new EmptyEnum;
  return S_OK;
}

}  // namespace host
