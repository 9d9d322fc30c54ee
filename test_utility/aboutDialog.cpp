// The About box: the icon, the program's name and version, the rights notice
// and OK, laid out in the dialog font like the main dialog.
#include "aboutDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

QIcon ProgramIcon() {
  // A pole display: a dark two-line screen on a stand.
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter paint(&picture);
  paint.setRenderHint(QPainter::Antialiasing);
  paint.setBrush(QColor(0x55, 0x55, 0x55));
  paint.setPen(Qt::NoPen);
  paint.drawRect(14, 18, 4, 12);
  paint.drawRect(8, 28, 16, 3);
  paint.setBrush(QColor(0x20, 0x20, 0x20));
  paint.drawRoundedRect(1, 3, 30, 16, 2, 2);
  paint.setBrush(QColor(0x3c, 0xd0, 0x70));
  for (int line = 0; line < 2; ++line)
    for (int cell = 0; cell < 6; ++cell) paint.drawRect(4 + cell * 4, 6 + line * 6, 3, 4);
  paint.end();
  return QIcon(picture);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About POLEPROBE"));
  setObjectName(QStringLiteral("100"));
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* name = new QLabel(QStringLiteral("POLEPROBE Version 4.1.5.0"), this);
  auto* rights = new QLabel(QStringLiteral("Copyright (C) 2026 the POLEDRV developers"), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(16);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(rights, 1, 1);
  grid->addWidget(ok, 2, 1, Qt::AlignRight);
  setLayout(grid);
  setFixedSize(sizeHint());
}
