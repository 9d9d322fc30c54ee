// The buttons of the main dialog and its device-dependent choices: text,
// positioned text, blinking, the two marquee lines, clearing, the
// character-set list, the screen-mode list and the bitmap. Each button makes
// its calls in a fixed order with short waits between them, which the
// display's firmware expects.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "oposConstants.h"
#include "poleprobeDialog.h"

namespace {

using opos::DISP_DT_BLINK;
using opos::DISP_DT_NORMAL;
using opos::DISP_MT_INIT;
using opos::DISP_MT_LEFT;
using opos::DISP_MT_NONE;

// The marquee and blink timing the buttons set.
constexpr int32_t kMarqueeUnitWaitMs = 300;
constexpr int32_t kMarqueeRepeatWaitMs = 1000;
constexpr int32_t kBlinkRateMs = 600;

// The limits printed beside the column and row boxes, whatever the device.
constexpr int kColumnsShown = 20;
constexpr int kRowsShown = 2;

constexpr int32_t kBlinkCodePage = 437;

// Stopping line 1's marquee before line 2 starts is retried this often; a
// service object that keeps reporting a marquee must not hang the dialog.
constexpr int kMarqueeStopTries = 20;

}  // namespace

void CPOLEPROBEDlg::StopRunningMarquee() {
  marqueeWasRunning_ = display_->GetMarqueeType() != DISP_MT_NONE;
  if (marqueeWasRunning_) display_->SetMarqueeType(DISP_MT_NONE);
}

void CPOLEPROBEDlg::ResetMarqueeWindow() {
  display_->SetMarqueeType(DISP_MT_INIT);
  display_->SetMarqueeType(DISP_MT_NONE);
  display_->ClearText();
}

QString CPOLEPROBEDlg::TakeText() const {
  QString text = ItemAs<QLineEdit>(ctl::Text)->text();
  if (text.size() > kMaxText) {
    text.truncate(kMaxText);
    // Never leave half of a character behind.
    if (text.back().isHighSurrogate()) text.chop(1);
  }
  return text;
}

void CPOLEPROBEDlg::CharacterSetForText() {
  display_->SetMapCharacterSet(true);
  display_->SetCharacterSet(currentCodePage_);
}

void CPOLEPROBEDlg::ClearTextAction() {
  CLinedisplay1& d = *display_;
  if (d.GetMarqueeType() != DISP_MT_NONE) {
    d.SetMarqueeType(DISP_MT_INIT);
    d.SetMarqueeType(DISP_MT_NONE);
  }
  d.SetCurrentWindow(0);
  d.ClearText();
  for (int window : {1, 2}) {
    d.SetCurrentWindow(window);
    ResetMarqueeWindow();
  }
  d.SetCurrentWindow(0);
}

void CPOLEPROBEDlg::RunWithTextButtonsDisabled(const std::function<void()>& action) {
  // Disabling the button that was pressed sends the focus on to the column
  // box, where the next Enter would press Exit: the focus comes back to the
  // button, unless the action pointed the user at a number box.
  const QPointer<QWidget> focused = focusWidget();
  refusedBox_ = nullptr;
  BusyScope busy(this);
  // A second press while the display is still busy with the first is not taken.
  for (int id : {ctl::DisplayText, ctl::DisplayTextAt}) Item(id)->setEnabled(false);
  Run(action);
  for (int id : {ctl::DisplayText, ctl::DisplayTextAt}) Item(id)->setEnabled(true);
  QWidget* back = refusedBox_ ? refusedBox_.data() : focused.data();
  if (back && back->isEnabled() && back != focusWidget()) back->setFocus();
}

void CPOLEPROBEDlg::OnDisplayText() {
  RunWithTextButtonsDisabled([&] {
    CLinedisplay1& d = *display_;
    StopRunningMarquee();
    windowNumber_ = d.GetCurrentWindow();
    Wait(20);
    CharacterSetForText();
    Wait(20);
    if (windowNumber_ == 1 || windowNumber_ == 2) {
      ResetMarqueeWindow();
      d.SetCurrentWindow(0);
      d.ClearText();
      d.DisplayTextAt(0, 0, QString(), DISP_DT_NORMAL);
    }
    const QString text = TakeText();
    Wait(10);
    d.DisplayText(text, DISP_DT_NORMAL);
  });
}

void CPOLEPROBEDlg::OnDisplayTextAt() {
  RunWithTextButtonsDisabled([&] {
    CLinedisplay1& d = *display_;
    StopRunningMarquee();
    Wait(20);
    CharacterSetForText();
    if (windowNumber_ == 1 || windowNumber_ == 2) {
      d.SetMarqueeType(DISP_MT_INIT);
      d.SetMarqueeType(DISP_MT_NONE);
      Wait(10);
      d.ClearText();
      d.DisplayTextAt(0, 0, QString(), DISP_DT_NORMAL);
    }
    if (windowNumber_ != 0) {
      d.SetCurrentWindow(0);
      windowNumber_ = 0;
    }
    ReadNumbers();  // a box without a whole number keeps its previous number
    const QString text = TakeText();
    Wait(10);
    if (row_ < kRowsShown && column_ < kColumnsShown) {
      d.DisplayTextAt(row_, column_, text, DISP_DT_NORMAL);
      return;
    }
    if (column_ >= kColumnsShown) ItemAs<QLineEdit>(ctl::Column)->setText(QStringLiteral("0"));
    if (row_ >= kRowsShown) ItemAs<QLineEdit>(ctl::Row)->setText(QStringLiteral("0"));
  });
}

void CPOLEPROBEDlg::OnBlink() {
  Run([&] {
    CLinedisplay1& d = *display_;
    windowNumber_ = d.GetCurrentWindow();
    StopRunningMarquee();
    d.ClearText();
    d.SetMapCharacterSet(true);
    d.SetCharacterSet(kBlinkCodePage);
    windowNumber_ = 1;
    d.SetCurrentWindow(1);
    d.SetMarqueeType(DISP_MT_INIT);
    d.ClearText();
    const QString text = QString(std::max(0, deviceColumns_ / 2 - 8), QLatin1Char(' ')) + QStringLiteral("!!! Blinking !!!");
    d.SetBlinkRate(kBlinkRateMs);
    d.DisplayTextAt(0, 0, text, DISP_DT_BLINK);
  });
}

void CPOLEPROBEDlg::OnScrollLine1() {
  Run([&] {
    CLinedisplay1& d = *display_;
    const bool running = d.GetMarqueeType() != DISP_MT_NONE;
    windowNumber_ = d.GetCurrentWindow();
    if (windowNumber_ == 1 && running) d.SetMarqueeType(DISP_MT_NONE);
    d.ClearText();
    if (windowNumber_ == 2) ResetMarqueeWindow();
    d.SetCurrentWindow(1);
    windowNumber_ = 1;
    d.SetMarqueeUnitWait(kMarqueeUnitWaitMs);
    d.SetMarqueeRepeatWait(kMarqueeRepeatWaitMs);
    CharacterSetForText();
    d.ClearText();
    d.SetMarqueeType(DISP_MT_INIT);
    const QString text = TakeText();
    d.DisplayText(text.isEmpty() ? QStringLiteral("Scrolling Text Line 1 ") : text, DISP_DT_NORMAL);
    d.SetMarqueeType(DISP_MT_LEFT);
    Wait(50);
  });
}

void CPOLEPROBEDlg::OnScrollLine2() {
  Run([&] {
    CLinedisplay1& d = *display_;
    const bool running = d.GetMarqueeType() != DISP_MT_NONE;
    windowNumber_ = d.GetCurrentWindow();
    if (windowNumber_ == 2 && running) d.SetMarqueeType(DISP_MT_NONE);
    d.ClearText();
    if (windowNumber_ == 1) {
      for (int tries = 0; tries < kMarqueeStopTries && d.GetMarqueeType() != DISP_MT_NONE; ++tries) {
        d.SetMarqueeType(DISP_MT_INIT);
        d.SetMarqueeType(DISP_MT_NONE);
        d.ClearText();
      }
      d.DisplayText(QString(), DISP_DT_NORMAL);
    }
    d.SetCurrentWindow(2);
    windowNumber_ = 2;
    d.SetMarqueeUnitWait(kMarqueeUnitWaitMs);
    CharacterSetForText();
    d.ClearText();
    d.SetMarqueeType(DISP_MT_INIT);
    const QString text = TakeText();
    if (text.isEmpty())
      d.DisplayTextAt(0, 0, QStringLiteral("<<< Scrolling Text Line 2 >>>"), DISP_DT_NORMAL);
    else
      d.DisplayText(text, DISP_DT_NORMAL);
    d.SetMarqueeType(DISP_MT_LEFT);
    Wait(50);
  });
}

void CPOLEPROBEDlg::OnClearText() {
  Run([&] { ClearTextAction(); });
}

void CPOLEPROBEDlg::BuildCharacterSetList(const QString& deviceName) {
  CLinedisplay1& d = *display_;
  if (UsesBuiltInTable(descriptionTail_, deviceName, firmware_))
    characterSets_ = BuiltInCharacterSets();
  else
    characterSets_ = ParseCharacterSetList(d.GetCharacterSetList());
  auto* list = ItemAs<QComboBox>(ctl::CharacterSetList);
  list->clear();
  for (const CharacterSetEntry& entry : characterSets_) list->addItem(CharacterSetCaption(entry));
  list->setCurrentIndex(list->count() ? 0 : -1);
  characterSetChoice_ = 0;
}

void CPOLEPROBEDlg::ChooseCharacterSet(int index) {
  if (index == characterSetChoice_ || index < 0 || index >= static_cast<int>(characterSets_.size())) return;
  Run([&] {
    CLinedisplay1& d = *display_;
    ItemAs<QLineEdit>(ctl::Text)->clear();
    if (d.GetMarqueeType() != DISP_MT_NONE) d.SetMarqueeType(DISP_MT_NONE);
    characterSetChoice_ = index;
    currentCodePage_ = characterSets_[static_cast<size_t>(index)].codePage;
    ItemAs<QCheckBox>(ctl::MapCharacterSet)->setChecked(index != 0);
    mapFlag_ = true;
    d.ClearText();
    d.SetMapCharacterSet(mapFlag_);
    d.SetCharacterSet(currentCodePage_);
    d.DisplayTextAt(0, 0, QString(), DISP_DT_NORMAL);
  });
}

void CPOLEPROBEDlg::OnMapCharacterSet() {
  mapFlag_ = !mapFlag_;
  Run([&] { display_->SetMapCharacterSet(mapFlag_); });
}

void CPOLEPROBEDlg::BuildScreenModeList() {
  auto* list = ItemAs<QComboBox>(ctl::ScreenModes);
  if (list->count() < 3) {
    int at = 0;
    for (const QString& mode : SplitScreenModes(display_->GetScreenModeList())) {
      if (list->count() == kMaxScreenModes) break;
      list->insertItem(at++, mode);
    }
    screenModeIndex_ = display_->GetScreenMode();
  }
  list->setCurrentIndex(screenModeIndex_ >= 0 && screenModeIndex_ < list->count() ? screenModeIndex_ : -1);
}

void CPOLEPROBEDlg::ChooseScreenMode(int index) {
  // The mode in use chosen again: its windows stay as they are.
  if (index < 0 || index == screenModeIndex_) return;
  Run([&] {
    CLinedisplay1& d = *display_;
    screenModeIndex_ = index;
    d.SetScreenMode(index);
    d.SetCurrentWindow(1);
    d.DestroyWindow();
    d.SetCurrentWindow(2);
    d.DestroyWindow();
    CreateMarqueeWindows();
  });
}

void CPOLEPROBEDlg::OnOpenFile() {
  const QString path = chooseFile_();
  if (path.isEmpty()) return;
  auto* shown = ItemAs<QLineEdit>(ctl::BitmapPath);
  auto* show = Item(ctl::DisplayBitmap);
  const BitmapHeader header = ReadBitmapHeader(path);
  if (header.readable && header.bitCount == 1) {
    bitmapPath_ = path;
    bitmapWidth_ = header.width;
    shown->setText(path);
    show->setEnabled(true);
    return;
  }
  if (header.readable)
    ShowMessage(MessageKind::Warning, QStringLiteral("POLEPROBE"), QStringLiteral("Device only can display monochrome"));
  bitmapPath_.clear();
  shown->clear();
  show->setEnabled(false);
}

void CPOLEPROBEDlg::OnDisplayBitmap() {
  Run([&] {
    display_->SetMarqueeType(DISP_MT_NONE);
    display_->DisplayBitmap(bitmapPath_, static_cast<int32_t>(bitmapWidth_), -1, -1);
  });
}
