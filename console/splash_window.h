// The window shown while the console starts: gone after a second, or at the
// first key or mouse-button press in any of the program's windows, which
// then does nothing else.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace bastivo {

class SplashWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kShownMs = 1000;

  // The process-wide switch (set from the command line): whether Show shows
  // anything at all. On by default.
  static void EnableSplashScreen(bool enable);
  // Shows the splash centred on the screen unless one is shown already or
  // the switch is off.
  static void ShowSplashScreen();
  static void HideSplashScreen();
  // The splash shown now, or null.
  static SplashWindow* Current();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SplashWindow();
  ~SplashWindow() override;

  QPixmap picture_;
};

}  // namespace bastivo
