// CAboutDlg: POLEPROBE's About box, and the program's icon.
#pragma once

#include <QDialog>
#include <QIcon>

QIcon ProgramIcon();

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
