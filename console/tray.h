// The tray icon: shown only while the main window is hidden in it, with the
// menu About / show the console / Exit, and a tool tip that warns while the
// engine only detects.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <optional>

class QAction;
class QMenu;
class QPoint;

namespace bastivo {

class CSystemTray : public QObject {
  Q_OBJECT
 public:
  explicit CSystemTray(QObject* parent = nullptr);
  ~CSystemTray() override;

  // Whether the desktop has a tray to hide the window in. Without one the
  // window minimises as an ordinary window.
  static bool Available();
  // Tests pretend a tray is there (true) or is not (false); nullopt asks the
  // desktop again.
  static void SetAvailableForTests(std::optional<bool> available);

  // The tool tip names the program and, while the engine runs and only
  // detects, says that attacks are logged and not refused. AddIcon sets it
  // too, so that an icon never shows a state older than its showing.
  void UpdateToolTip();

  void AddIcon();
  void RemoveIcon();
  bool IconShown() const;

  // The icon itself; tests send its activated signal directly.
  QSystemTrayIcon* Icon() const { return icon_; }
  QMenu* Menu() const { return menu_; }

 signals:
  void AboutRequested();
  void ShowRequested();
  void ExitRequested();

 private:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void RunMenu(const QPoint& global_position);

  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* about_ = nullptr;
  QAction* show_ = nullptr;
  QAction* exit_ = nullptr;
  bool shown_ = false;
};

}  // namespace bastivo
