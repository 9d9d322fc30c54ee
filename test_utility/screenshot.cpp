// Rendering the scenes of RenderScene into PNG files.
#include "screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QThread>

#include <cstdio>

#include "aboutDialog.h"
#include "poleprobeDialog.h"

namespace {

constexpr int kTitleHeight = 26;
constexpr int kBorder = 1;
// The marquee and the blinking have moved on by then: the picture shows
// them running, not just started.
constexpr int kSettleMs = 900;

void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
}

// The window's picture under a plain title bar with its icon and caption.
QImage Framed(QWidget& window) {
  window.show();
  Settle(150);
  const QImage inside = window.grab().toImage();
  QImage framed(inside.width() + 2 * kBorder, inside.height() + kTitleHeight + kBorder, QImage::Format_RGB32);
  framed.fill(QColor(0x5a, 0x6e, 0x8c));
  QPainter paint(&framed);
  const QIcon icon = window.windowIcon().isNull() ? ProgramIcon() : window.windowIcon();
  paint.drawPixmap(6, (kTitleHeight - 18) / 2, icon.pixmap(18, 18));
  QFont font = window.font();
  font.setBold(true);
  paint.setFont(font);
  paint.setPen(Qt::white);
  paint.drawText(QRect(30, 0, framed.width() - 36, kTitleHeight), Qt::AlignVCenter | Qt::AlignLeft,
                 window.windowTitle());
  paint.drawImage(kBorder, kTitleHeight, inside);
  return framed;
}

// over drawn centred on under.
QImage Over(const QImage& under, const QImage& over) {
  QImage picture = under;
  QPainter paint(&picture);
  const QPoint at((under.width() - over.width()) / 2, (under.height() - over.height()) / 2);
  paint.fillRect(QRect(at + QPoint(4, 4), over.size()), QColor(0, 0, 0, 70));
  paint.drawImage(at, over);
  return picture;
}

bool ChooseDevice(CPOLEPROBEDlg& dialog, const QString& device) {
  auto* names = dialog.ItemAs<QComboBox>(ctl::DeviceNames);
  const int index = names->findText(device);
  if (index < 0) {
    std::fprintf(stderr, "poleprobe: no device named %s is configured\n", qPrintable(device));
    return false;
  }
  names->setCurrentIndex(index);
  dialog.ChooseDevice(index);
  return true;
}

}  // namespace

int RenderScene(CPOLEPROBEDlg& dialog, const QString& scene, const QString& device, const QString& file) {
  QString caption, text;
  dialog.SetMessageFunction([&](const QString& c, const QString& t) {
    caption = c;
    text = t;
  });
  dialog.show();
  Settle(150);
  QImage picture;
  if (scene == QLatin1String("start")) {
    picture = Framed(dialog);
  } else if (scene == QLatin1String("blink") || scene == QLatin1String("marquee")) {
    if (!ChooseDevice(dialog, device)) return 1;
    if (!caption.isEmpty()) {
      std::fprintf(stderr, "poleprobe: %s: %s\n", qPrintable(caption), qPrintable(text));
      return 1;
    }
    dialog.ItemAs<QWidget>(ctl::Text)->setFocus();
    if (scene == QLatin1String("blink")) {
      dialog.OnBlink();
    } else {
      dialog.OnScrollLine1();
    }
    Settle(kSettleMs);
    picture = Framed(dialog);
  } else if (scene == QLatin1String("error")) {
    if (!ChooseDevice(dialog, device)) return 1;
    if (caption.isEmpty()) {
      std::fprintf(stderr, "poleprobe: opening %s gave no message\n", qPrintable(device));
      return 1;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, &dialog);
    box.setWindowIcon(ProgramIcon());
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    picture = Over(Framed(dialog), Framed(box));
    box.hide();
  } else if (scene == QLatin1String("about")) {
    CAboutDlg about(&dialog);
    about.setWindowIcon(ProgramIcon());
    picture = Over(Framed(dialog), Framed(about));
  } else {
    std::fprintf(stderr, "poleprobe: unknown scene %s (start, blink, marquee, error, about)\n", qPrintable(scene));
    return 2;
  }
  if (!picture.save(file, "PNG")) {
    std::fprintf(stderr, "poleprobe: cannot write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
}
