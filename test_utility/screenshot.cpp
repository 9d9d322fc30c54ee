// Rendering the scenes of RenderScene into PNG files. Every picture is
// composed in the dialog's logical pixels on an image of the screen's
// device-pixel ratio, so that grabbed windows and drawn parts keep one scale.
#include "screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QThread>

#include <cstdio>
#include <optional>
#include <vector>

#include "poleprobeDialog.h"
#include "programIcon.h"
#include "pty_display.h"

namespace {

constexpr int kTitleHeight = 26;
constexpr int kBorder = 1;
// The marquee and the blinking have moved on by then: the picture shows
// them running, not just started.
constexpr int kSettleMs = 900;
// How long a scene waits for the simulated screen to show what it names; a
// blink phase lasts 600 ms and a marquee step 300 ms, and the machine may be busy.
constexpr int kScreenWaitMs = 10000;
// A frame is complete once the line has been quiet this long: the service
// object sends each whole screen in one burst.
constexpr int kFrameQuietMs = 40;
// The two moments of the marquee picture are at least this far apart.
constexpr int kMarqueeGapMs = 900;

// Space around and between the parts of a composed picture.
constexpr int kMargin = 16;
constexpr int kGap = 20;
const QColor kBackground(0xe4, 0xe7, 0xeb);

void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
}

// An image of logical size at ratio, cleared to fill.
QImage Canvas(QSizeF size, qreal ratio, const QColor& fill) {
  QImage image((size * ratio).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(fill);
  return image;
}

// The window's picture under a plain title bar with its icon and caption.
QImage Framed(QWidget& window) {
  window.show();
  Settle(150);
  const QImage inside = window.grab().toImage();
  const qreal ratio = inside.devicePixelRatio();
  const QSizeF size = inside.deviceIndependentSize();
  QImage framed = Canvas(QSizeF(size.width() + 2 * kBorder, size.height() + kTitleHeight + kBorder), ratio,
                         QColor(0x5a, 0x6e, 0x8c));
  QPainter paint(&framed);
  const QIcon icon = window.windowIcon().isNull() ? dialogs::ProgramIcon() : window.windowIcon();
  paint.drawPixmap(6, (kTitleHeight - 18) / 2, icon.pixmap(QSize(18, 18), ratio));
  QFont font = window.font();
  font.setBold(true);
  paint.setFont(font);
  paint.setPen(Qt::white);
  paint.drawText(QRectF(30, 0, framed.deviceIndependentSize().width() - 36, kTitleHeight),
                 Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
  paint.drawImage(QPointF(kBorder, kTitleHeight), inside);
  return framed;
}

// over drawn centred on under.
QImage Over(const QImage& under, const QImage& over) {
  QImage picture = under;
  QPainter paint(&picture);
  const QSizeF room = under.deviceIndependentSize() - over.deviceIndependentSize();
  const QPointF at(room.width() / 2, room.height() / 2);
  paint.fillRect(QRectF(at + QPointF(4, 4), over.deviceIndependentSize()), QColor(0, 0, 0, 70));
  paint.drawImage(at, over);
  return picture;
}

// What the simulated display showed at one moment, cell by cell.
struct ScreenShot {
  QString model;
  int rows = 0;
  int columns = 0;
  QStringList cells;  // row by row
  QList<bool> reverse;
  bool blank = true;
};

ScreenShot Snapshot(const polesim::Display& display) {
  ScreenShot shot;
  shot.model = QString::fromUtf8(polesim::ModelName(display.settings().model));
  shot.rows = display.Rows();
  shot.columns = display.Columns();
  for (int r = 0; r < shot.rows; ++r) {
    for (int c = 0; c < shot.columns; ++c) {
      const QString text = QString::fromStdString(display.CellText(r, c));
      shot.cells << text;
      shot.reverse << display.At(r, c).reverse;
      shot.blank = shot.blank && text.trimmed().isEmpty();
    }
  }
  return shot;
}

bool RowShows(const polesim::Display& display, int row, const char* text) {
  return row < display.Rows() && display.RowText(row).find(text) != std::string::npos;
}

// The screen once it shows what wanted asks for, with its frame complete;
// nothing when it does not within kScreenWaitMs.
std::optional<ScreenShot> Capture(const polesim::PtyDisplay& screen,
                                  const std::function<bool(const polesim::Display&)>& wanted) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kScreenWaitMs) {
    const int left = int(kScreenWaitMs - waited.elapsed());
    if (!screen.WaitUntil(wanted, left)) break;
    screen.WaitIdle(kFrameQuietMs, left);
    std::optional<ScreenShot> shot = screen.Inspect([&](const polesim::Display& d) -> std::optional<ScreenShot> {
      if (!wanted(d)) return std::nullopt;
      return Snapshot(d);
    });
    if (shot) return shot;
  }
  return std::nullopt;
}

// The screen as a vacuum-fluorescent panel: glowing characters on dark
// cells, one cell per character, reversed cells lit, with label above it.
QImage DrawScreen(const ScreenShot& shot, const QString& label, const QFont& labelFont, qreal ratio) {
  QFont cellFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  cellFont.setFamily(QStringLiteral("DejaVu Sans Mono"));
  cellFont.setPixelSize(20);
  cellFont.setBold(true);
  const QFontMetricsF cellMetrics(cellFont);
  const qreal cellW = cellMetrics.horizontalAdvance(QLatin1Char('M')) + 3;
  const qreal cellH = cellMetrics.height() + 6;
  const QFontMetricsF labelMetrics(labelFont);
  const qreal labelH = labelMetrics.height() + 6;
  constexpr qreal kBezel = 10, kPad = 8;
  const QSizeF panel(shot.columns * cellW + 2 * (kBezel + kPad), shot.rows * cellH + 2 * (kBezel + kPad));
  QImage image = Canvas(QSizeF(std::max(panel.width(), labelMetrics.horizontalAdvance(label)), labelH + panel.height()),
                        ratio, kBackground);
  QPainter paint(&image);
  paint.setRenderHint(QPainter::Antialiasing);
  paint.setFont(labelFont);
  paint.setPen(QColor(0x20, 0x20, 0x20));
  paint.drawText(QRectF(0, 0, image.deviceIndependentSize().width(), labelH), Qt::AlignLeft | Qt::AlignVCenter, label);

  const QRectF bezel(0, labelH, panel.width(), panel.height());
  paint.setPen(Qt::NoPen);
  paint.setBrush(QColor(0x2b, 0x2d, 0x30));
  paint.drawRoundedRect(bezel, 6, 6);
  paint.setBrush(QColor(0x06, 0x12, 0x10));
  paint.drawRect(bezel.adjusted(kBezel, kBezel, -kBezel, -kBezel));

  const QColor lit(0x6c, 0xf5, 0xd0), unlit(0x0d, 0x22, 0x1d);
  paint.setFont(cellFont);
  for (int r = 0; r < shot.rows; ++r) {
    for (int c = 0; c < shot.columns; ++c) {
      const int at = r * shot.columns + c;
      const QRectF cell(bezel.left() + kBezel + kPad + c * cellW, bezel.top() + kBezel + kPad + r * cellH, cellW - 2,
                        cellH - 2);
      const bool reversed = shot.reverse[at];
      paint.fillRect(cell, reversed ? lit : unlit);
      paint.setPen(reversed ? unlit : lit);
      paint.drawText(cell, Qt::AlignCenter, shot.cells[at]);
    }
  }
  return image;
}

// dialog on the left, the parts in a column beside it, from the top of its
// client area down.
QImage Beside(const QImage& dialog, const std::vector<QImage>& parts) {
  const QSizeF left = dialog.deviceIndependentSize();
  qreal width = 0, height = kTitleHeight;
  for (const QImage& part : parts) {
    width = std::max(width, part.deviceIndependentSize().width());
    height += part.deviceIndependentSize().height() + kGap;
  }
  const QSizeF size(kMargin + left.width() + kGap + width + kMargin,
                    kMargin + std::max(left.height(), height - kGap) + kMargin);
  QImage picture = Canvas(size, dialog.devicePixelRatio(), kBackground);
  QPainter paint(&picture);
  paint.drawImage(QPointF(kMargin, kMargin), dialog);
  QPointF at(kMargin + left.width() + kGap, kMargin + kTitleHeight);
  for (const QImage& part : parts) {
    paint.drawImage(at, part);
    at.ry() += part.deviceIndependentSize().height() + kGap;
  }
  return picture;
}

bool ChooseDevice(CPOLEPROBEDlg& dialog, const QString& device) {
  auto* names = dialog.ItemAs<QComboBox>(ctl::DeviceNames);
  const int index = names->findText(device);
  if (index < 0) {
    std::fprintf(stderr, "poleprobe_screenshot: no device named %s is configured\n", qPrintable(device));
    return false;
  }
  names->setCurrentIndex(index);
  dialog.ChooseDevice(index);
  return true;
}

// The two moments a running scene is drawn at: the blink's shown and blank
// phases, or the marquee and the same marquee moved on.
std::optional<std::pair<ScreenShot, ScreenShot>> TwoMoments(const QString& scene, const polesim::PtyDisplay& screen) {
  if (scene == QLatin1String("blink")) {
    auto shown = Capture(screen, [](const polesim::Display& d) { return RowShows(d, 0, "!!! Blinking !!!"); });
    auto blank = Capture(screen, [](const polesim::Display& d) {
      return d.RowText(0).find_first_not_of(' ') == std::string::npos;
    });
    if (!shown || !blank) return std::nullopt;
    return std::pair{*shown, *blank};
  }
  auto first = Capture(screen, [](const polesim::Display& d) { return RowShows(d, 0, "Scrolling"); });
  if (!first) return std::nullopt;
  Settle(kMarqueeGapMs);
  const QStringList before = first->cells;
  auto later = Capture(screen, [&](const polesim::Display& d) { return Snapshot(d).cells != before; });
  if (!later) return std::nullopt;
  return std::pair{*first, *later};
}

}  // namespace

int RenderScene(CPOLEPROBEDlg& dialog, const QString& scene, const QString& device, const QString& file,
                const polesim::PtyDisplay* screen) {
  QString caption, text;
  MessageKind kind = MessageKind::Information;
  dialog.SetMessageFunction([&](MessageKind k, const QString& c, const QString& t) {
    kind = k;
    caption = c;
    text = t;
  });
  dialog.show();
  Settle(150);
  QImage picture;
  if (scene == QLatin1String("start")) {
    picture = Framed(dialog);
  } else if (scene == QLatin1String("blink") || scene == QLatin1String("marquee")) {
    if (!screen) {
      std::fprintf(stderr, "poleprobe_screenshot: the %s scene needs a simulated display\n", qPrintable(scene));
      return 2;
    }
    if (!ChooseDevice(dialog, device)) return 1;
    if (!caption.isEmpty()) {
      std::fprintf(stderr, "poleprobe_screenshot: %s: %s\n", qPrintable(caption), qPrintable(text));
      return 1;
    }
    dialog.ItemAs<QWidget>(ctl::Text)->setFocus();
    const bool blink = scene == QLatin1String("blink");
    if (blink)
      dialog.OnBlink();
    else
      dialog.OnScrollLine1();
    Settle(kSettleMs);
    const auto moments = TwoMoments(scene, *screen);
    if (!moments) {
      std::fprintf(stderr, "poleprobe_screenshot: the simulated display did not show the %s\n%s", qPrintable(scene),
                   screen->Render().c_str());
      return 1;
    }
    const QImage framed = Framed(dialog);
    const qreal ratio = framed.devicePixelRatio();
    const ScreenShot& a = moments->first;
    const QString display = QStringLiteral("Simulated %1, %2 \u00d7 %3").arg(a.model).arg(a.rows).arg(a.columns);
    const QString first = blink ? QStringLiteral("blink phase: text shown") : QStringLiteral("marquee");
    const QString second =
        blink ? QStringLiteral("blink phase: blank") : QStringLiteral("marquee, %1 s later").arg(kMarqueeGapMs / 1000.0);
    picture = Beside(framed, {DrawScreen(a, display + QStringLiteral(": ") + first, dialog.font(), ratio),
                              DrawScreen(moments->second, display + QStringLiteral(": ") + second, dialog.font(), ratio)});
  } else if (scene == QLatin1String("error")) {
    if (!ChooseDevice(dialog, device)) return 1;
    if (caption.isEmpty()) {
      std::fprintf(stderr, "poleprobe_screenshot: opening %s gave no message\n", qPrintable(device));
      return 1;
    }
    const auto box = NewMessageBox(kind, caption, text, &dialog);
    box->setWindowIcon(dialogs::ProgramIcon());
    picture = Over(Framed(dialog), Framed(*box));
    box->hide();
  } else if (scene == QLatin1String("check")) {
    if (!ChooseDevice(dialog, device)) return 1;
    caption.clear();
    dialog.OnCheck();
    if (caption.isEmpty()) {
      std::fprintf(stderr, "poleprobe_screenshot: the check of %s gave no message\n", qPrintable(device));
      return 1;
    }
    const auto box = NewMessageBox(kind, caption, text, &dialog);
    box->setWindowIcon(dialogs::ProgramIcon());
    picture = Over(Framed(dialog), Framed(*box));
    box->hide();
  } else if (scene == QLatin1String("about")) {
    dialogs::CAboutDlg about(kAboutText, &dialog);
    about.setWindowIcon(dialogs::ProgramIcon());
    picture = Over(Framed(dialog), Framed(about));
  } else {
    std::fprintf(stderr, "poleprobe_screenshot: unknown scene %s (start, blink, marquee, error, check, about)\n",
                 qPrintable(scene));
    return 2;
  }
  if (!picture.save(file, "PNG")) {
    std::fprintf(stderr, "poleprobe_screenshot: cannot write %s\n", qPrintable(file));
    return 1;
  }
  return 0;
}
