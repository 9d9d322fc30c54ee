// Bitmap files for DisplayBitmap: read as the product reads them, then placed
// and encoded in each command family at a few sizes and alignments. A
// picture is either refused with a reason or within the working limits, and
// no command ever grows past its limit.
#include <cstdint>
#include <cstdlib>

#include "display/bitmap.h"

namespace {

struct Layout {
  int32_t width, alignmentX, alignmentY, maximumX, maximumY;
};

// Widths of none, the picture's own and enlarged; every alignment the
// method knows and an unknown one; the graphic areas of a small and a large
// display.
constexpr Layout kLayouts[] = {
    {0, -1, -1, 140, 32},   {-2, -2, -2, 140, 32},   {280, -3, -3, 140, 32},
    {512, 7, 9, 256, 64},   {1, -2, -3, 512, 128},   {100000, -1, -2, 512, 128},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  poledrv::DotPicture picture;
  const poledrv::BitmapStatus status = poledrv::ReadMonochromeBitmap(data, size, &picture);
  if (poledrv::BitmapStatusText(status).empty()) std::abort();
  if (status != poledrv::BitmapStatus::Ok) return 0;
  if (picture.width < 1 || picture.height < 1 || picture.width > poledrv::kBitmapColumns ||
      picture.height > poledrv::kBitmapRows ||
      picture.dots.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
    std::abort();

  for (const Layout& layout : kLayouts) {
    // A negative width stands for the picture's own.
    const int32_t width = layout.width == -2 ? picture.width : layout.width;
    poledrv::BitmapPlacement placement;
    if (!poledrv::PlaceBitmap(picture, width, layout.alignmentX, layout.alignmentY, layout.maximumX,
                              layout.maximumY, &placement))
      continue;
    // Aligned to the end of an area it does not fit, a picture starts
    // inside itself (a negative shift), so that its end stays in view.
    if (placement.scale < 1 || placement.scale > 255 || placement.shiftX <= -picture.width ||
        placement.shiftY <= -picture.height || placement.width < 1 || placement.height < 1 ||
        placement.width > poledrv::kBitmapColumns || placement.height > poledrv::kBitmapRows)
      std::abort();
    for (int family : {0, 1, 2}) {
      std::vector<uint8_t> command;
      const bool encoded = poledrv::EncodeBitmap(picture, placement, family, &command);
      if (command.size() > poledrv::kBitmapCommandBytes || (!encoded && !command.empty())) std::abort();
    }
  }
  return 0;
}
