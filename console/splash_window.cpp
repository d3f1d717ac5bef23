/*
 * Shows one splash picture at start-up and removes it at the first key or mouse press, or when its
 * time runs out. g_current holds the splash on show, and both ways of removal go through
 * HideSplashScreen, which clears it. The picture is composed once in the constructor, and painting
 * only copies it.
 */
#include "console/splash_window.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>

#include "console/base/resources.h"
#include "console/console_texts.h"
#include "console/maker_site.h"

namespace bastivo {

namespace {

// Read only when a splash is about to be shown; clearing it does not remove one already on screen.
bool g_enabled = true;
SplashWindow* g_current = nullptr;

bool dismisses(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as this type and not as a press, so it needs its
    // own case.
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      return true;
    default:
      return false;
  }
}

}  // namespace

void SplashWindow::EnableSplashScreen(bool enable) { g_enabled = enable; }

SplashWindow* SplashWindow::Current() { return g_current; }

void SplashWindow::ShowSplashScreen() {
  if (!g_enabled || g_current) return;
  g_current = new SplashWindow();
  g_current->show();
  g_current->raise();
}

void SplashWindow::HideSplashScreen() {
  if (!g_current) return;
  SplashWindow* splash = g_current;
  // Cleared first, so a repeated call returns at once and the event filter stops acting for this
  // splash.
  g_current = nullptr;
  splash->hide();
  // The call can come from the splash's own event filter or timer, so deletion waits for the event
  // loop.
  splash->deleteLater();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != splash && window->isVisible()) window->update();
  }
}

SplashWindow::SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  InitConsoleResources();
  setObjectName(QStringLiteral("splashWindow"));
  // The splash takes no focus, so key presses go to other windows; the application-wide filter
  // below catches them.
  setAttribute(Qt::WA_ShowWithoutActivating);
  QSvgRenderer renderer(QStringLiteral(":/splash.svg"));
  picture_ = QPixmap(renderer.defaultSize());
  // A new pixmap has undefined contents, which would show through transparent parts of the
  // drawing.
  picture_.fill(Qt::transparent);
  {
    QPainter painter(&picture_);
    renderer.render(&painter);
    painter.setPen(Qt::white);
    QFont name;
    name.setPixelSize(40);
    name.setBold(true);
    painter.setFont(name);
    painter.drawText(QRect(200, 78, 210, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Bastivo"));
    QFont line;
    line.setPixelSize(16);
    painter.setFont(line);
    painter.drawText(QRect(200, 128, 210, 34), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(kSplashLine).arg(QString::fromLatin1(kProgramVersion)));
  }
  setFixedSize(picture_.size());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the fixed size set above. On a 1920 by 1080 screen at the origin, a 440 by 240 picture
    // goes to 959 - 219 = 740, 539 - 119 = 420.
    move(screen->geometry().center() - rect().center());
  }
  qApp->installEventFilter(this);
  QTimer::singleShot(kShownMs, this, [] { HideSplashScreen(); });
}

SplashWindow::~SplashWindow() {
  qApp->removeEventFilter(this);
  // Covers a splash destroyed without HideSplashScreen, which would otherwise leave a dangling
  // pointer.
  if (g_current == this) g_current = nullptr;
}

void SplashWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

bool SplashWindow::eventFilter(QObject* watched, QEvent* event) {
  if (g_current != this) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    // Keep the press from firing a shortcut; the key press that follows
    // removes the splash.
    event->accept();
    return true;
  }
  if (dismisses(event->type())) {
    HideSplashScreen();
    // The press is consumed: it removes the splash and does not reach the widget under it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace bastivo
