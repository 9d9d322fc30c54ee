// Drawing the program icon at the sizes windows and task bars ask for.
#include "programIcon.h"

#include <QPainter>
#include <QPixmap>

namespace dialogs {

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  // Pole and foot.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(90, 90, 96));
  painter.drawRect(QRectF(14.5, 15, 3, 13));
  painter.drawRoundedRect(QRectF(8, 27, 16, 4), 1.5, 1.5);
  // Housing and glass.
  painter.setBrush(QColor(40, 44, 52));
  painter.drawRoundedRect(QRectF(1, 3, 30, 14), 2, 2);
  painter.setBrush(QColor(10, 30, 24));
  painter.drawRect(QRectF(3, 5, 26, 10));
  // Two rows of lit characters.
  painter.setBrush(QColor(80, 240, 180));
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 6; ++column)
      painter.drawRect(QRectF(4.5 + column * 4, 6.5 + row * 4.5, 3, 3));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace dialogs
