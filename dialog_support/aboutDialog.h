// CAboutDlg: the About box of a dialog program (template 100): the program
// icon, the line with the program's name and version, the maker's rights
// notice and OK, laid out in dialog units of the dialog font.
#pragma once

#include <QDialog>

namespace dialogs {

// What a program's About box says.
struct AboutText {
  const char* caption;      // "About PROGRAM"
  const char* versionLine;  // the program's name and version
  const char* rightsNotice;
};

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(const AboutText& text, QWidget* parent = nullptr);
};

}  // namespace dialogs
