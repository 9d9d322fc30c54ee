// Pictures of POLEPROBE for the documentation: the dialog after a scripted
// scene, drawn with a title bar so that captions show even without a window
// manager, and message boxes placed over the dialog.
#pragma once

#include <QString>

class CPOLEPROBEDlg;

// Scenes: "start" (before a choice), "blink" and "marquee" (after opening
// device and pressing Blink Characters or Scrolling Text Line 1), "error"
// (after choosing device, with the message it gave), "about" (the About
// box). Returns the exit status: 0 when the picture was written.
int RenderScene(CPOLEPROBEDlg& dialog, const QString& scene, const QString& device, const QString& file);
