// The About box, laid out in dialog units like the main dialog.
#include "aboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include "dialogUnits.h"
#include "programIcon.h"

namespace polecfg {

namespace {

constexpr int kWidth = 190, kHeight = 62;  // dialog units
constexpr int kIconSize = 32;              // pixels, the size of a large icon

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kAboutCaption));
  setFont(DialogFont());
  const DialogUnits du(font());
  setFixedSize(du.Size(kWidth, kHeight));

  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setPixmap(ProgramIcon().pixmap(kIconSize));
  icon->setGeometry(du.X(11), du.Y(14), kIconSize, kIconSize);

  auto* version = new QLabel(QString::fromLatin1(kAboutVersionLine), this);
  version->setObjectName("version");
  version->setGeometry(du.Rect(40, 14, 140, 8));

  auto* rights = new QLabel(QString::fromLatin1(kRightsNotice), this);
  rights->setObjectName("rights");
  rights->setGeometry(du.Rect(40, 26, 140, 8));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  ok->setGeometry(du.Rect(133, 41, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace polecfg
