#include "console/tray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>

#include "console/base/commands.h"
#include "console/base/message_box.h"
#include "console/console_texts.h"
#include "control/engine_status.h"

namespace bastivo {

namespace {

std::optional<bool>& available_override() {
  static std::optional<bool> value;
  return value;
}

}  // namespace

CSystemTray::CSystemTray(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(new QMenu()) {
  icon_->setIcon(QApplication::windowIcon());
  UpdateToolTip();
  for (const int id : kTrayMenu) {
    if (id == kSeparator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(MessageCatalog::Text(find_command(id)->entry));
    action->setData(id);
    if (id == kCmdAbout) about_ = action;
    if (id == kCmdShowConsole) show_ = action;
    if (id == kCmdExit) exit_ = action;
  }
  connect(icon_, &QSystemTrayIcon::activated, this, &CSystemTray::OnActivated);
}

CSystemTray::~CSystemTray() {
  RemoveIcon();
  delete menu_;
}

bool CSystemTray::Available() {
  // This tests whether an override is set, not its value: an override of false is returned as
  // false without asking the desktop.
  if (available_override()) return *available_override();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void CSystemTray::SetAvailableForTests(std::optional<bool> available) { available_override() = available; }

void CSystemTray::UpdateToolTip() {
  QString tip = MessageCatalog::Text(kTextTrayToolTip);
  const EngineStatus status = engine_status();
  if (status.running && status.detect_only) {
    tip += QLatin1Char('\n') + MessageCatalog::Text(kTextDetectOnlyStatus);
  }
  icon_->setToolTip(tip);
}

void CSystemTray::AddIcon() {
  UpdateToolTip();
  // The window icon may have been set after the constructor read it; a null one leaves the earlier
  // icon in place.
  if (!QApplication::windowIcon().isNull()) icon_->setIcon(QApplication::windowIcon());
  shown_ = true;
  icon_->show();
}

void CSystemTray::RemoveIcon() {
  shown_ = false;
  icon_->hide();
}

bool CSystemTray::IconShown() const { return shown_; }

void CSystemTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // The icon's own mouse handler is still running: on an XEmbed tray the
  // icon is a window that hiding it destroys, and returning into the
  // handler of a destroyed window crashes the console. So the request is
  // answered once the handler has returned, and the menu is run from
  // there too, not in an event loop of its own inside the handler.
  if (reason == QSystemTrayIcon::DoubleClick) {
    QMetaObject::invokeMethod(this, [this] { emit ShowRequested(); }, Qt::QueuedConnection);
    return;
  }
  if (reason != QSystemTrayIcon::Context) return;
  const QPoint at = QCursor::pos();
  QMetaObject::invokeMethod(this, [this, at] { RunMenu(at); }, Qt::QueuedConnection);
}

void CSystemTray::RunMenu(const QPoint& global_position) {
  QAction* chosen = MessageBoxes::ExecMenu(menu_, global_position);
  if (chosen == about_) emit AboutRequested();
  if (chosen == show_) emit ShowRequested();
  if (chosen == exit_) emit ExitRequested();
}

}  // namespace bastivo
