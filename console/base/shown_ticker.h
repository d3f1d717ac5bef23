// A clock for what a page shows while it is on the screen: the rule pages'
// hit counts, a log page following its file.
#pragma once

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace bastivo {

// Calls tick about once a second while the watched widget is shown, never
// while it is hidden.
class CShownTicker : public QObject {
  Q_OBJECT

 public:
  CShownTicker(QWidget* watched, std::function<void()> tick);
  bool IsActive() const;
  // The timer, for tests that step the clock themselves.
  QTimer* Timer() const { return timer_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  QTimer* timer_;
};

}  // namespace bastivo
