// Pictures of POLEPROBE for the documentation: the dialog after a scripted
// scene, drawn with a title bar so that captions show even without a window
// manager, message boxes placed over the dialog, and beside the dialog the
// screen of the simulated display it drives, drawn from the simulator's own
// cells. Pictures keep the screen's device-pixel ratio: at a font DPI of 144
// every part is drawn 1.5 times as large, none small in a corner.
#pragma once

#include <QString>

class CPOLEPROBEDlg;
namespace polesim {
class PtyDisplay;
}

// Scenes: "start" (before a choice), "blink" and "marquee" (after opening
// device and pressing Blink Characters or Scrolling Text Line 1; screen is
// the simulated display the device is on, drawn at two moments: the blink's
// two phases, the marquee a moment apart), "error" (after choosing device,
// with the message it gave), "about" (the About box). Returns the exit
// status: 0 when the picture was written.
int RenderScene(CPOLEPROBEDlg& dialog, const QString& scene, const QString& device, const QString& file,
                const polesim::PtyDisplay* screen);
