// The About box, laid out in dialog units like the main dialogs. Its text
// column is as wide as the template draws it, or wider for a longer line, so
// that no line is ever cut.
#include "aboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "dialogUnits.h"
#include "programIcon.h"

namespace dialogs {

namespace {

// The template, in dialog units.
constexpr int kWidth = 190, kHeight = 62;
constexpr int kTextLeft = 40, kTextWidth = 140, kLineHeight = 8;
constexpr int kFirstLineTop = 14, kSecondLineTop = 26;
constexpr int kIconLeft = 11, kIconTop = 14;
constexpr int kOkLeft = 133, kOkTop = 41, kOkWidth = 50, kOkHeight = 14;
constexpr int kIconSize = 32;  // pixels, the size of a large icon

}  // namespace

CAboutDlg::CAboutDlg(const AboutText& text, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QString::fromLatin1(text.caption));
  setFont(DialogFont());
  const DialogUnits du(font());

  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setPixmap(ProgramIcon().pixmap(kIconSize));
  icon->setGeometry(du.X(kIconLeft), du.Y(kIconTop), kIconSize, kIconSize);

  auto* version = new QLabel(QString::fromLatin1(text.versionLine), this);
  version->setObjectName("version");
  auto* rights = new QLabel(QString::fromLatin1(text.rightsNotice), this);
  rights->setObjectName("rights");
  // What a longer line needs beyond the template's column widens the box.
  const int column = std::max({du.X(kTextWidth), version->sizeHint().width(), rights->sizeHint().width()});
  const int wider = column - du.X(kTextWidth);
  version->setGeometry(du.X(kTextLeft), du.Y(kFirstLineTop), column, du.Y(kLineHeight));
  rights->setGeometry(du.X(kTextLeft), du.Y(kSecondLineTop), column, du.Y(kLineHeight));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  ok->setGeometry(du.X(kOkLeft) + wider, du.Y(kOkTop), du.X(kOkWidth), du.Y(kOkHeight));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  setFixedSize(du.X(kWidth) + wider, du.Y(kHeight));
}

}  // namespace dialogs
