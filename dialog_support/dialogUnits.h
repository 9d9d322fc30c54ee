// Dialog units: the font-relative measure dialog layouts are drawn in. A
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height, so a layout keeps its proportions
// with whatever font the desktop substitutes.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace dialogs {

// The face dialogs were drawn with is not on Linux desktops: the desktop's
// own sans-serif face at the same point size stands in for it.
QFont DialogFont(int pointSize = 8);

// Each measure is rounded to whole pixels on its own, a size as well as a
// position, so that controls of the same size in units are the same size on
// screen wherever they stand.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
  QSize Size(int cx, int cy) const { return QSize(X(cx), Y(cy)); }

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

 private:
  int baseX_;  // average character width in pixels
  int baseY_;  // character height in pixels
};

}  // namespace dialogs
