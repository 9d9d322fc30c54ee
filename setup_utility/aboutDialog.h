// CAboutDlg: POLECFG's About box.
#pragma once

#include <QDialog>

#include "deviceSetup.h"

namespace polecfg {

inline constexpr char kAboutCaption[] = "About POLECFG";
inline constexpr char kAboutVersionLine[] = "POLECFG, Version 1.1.5";

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace polecfg
