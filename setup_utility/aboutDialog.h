// CAboutDlg: POLECFG's About box.
#pragma once

#include <QDialog>

namespace polecfg {

inline constexpr char kAboutCaption[] = "About POLECFG";
inline constexpr char kAboutVersionLine[] = "POLECFG, Version 1.1.5";
inline constexpr char kRightsNotice[] = "Copyright (C) 2026 VORNE";

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace polecfg
