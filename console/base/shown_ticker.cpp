/*
 * Keeps a one-second timer in step with a widget's visibility by filtering its Show and Hide
 * events, so the tick callback runs from the event loop only between the two.
 */
#include "console/base/shown_ticker.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace bastivo {

CShownTicker::CShownTicker(QWidget* watched, std::function<void()> tick) : QObject(watched), timer_(new QTimer(this)) {
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, std::move(tick));
  watched->installEventFilter(this);
  // A widget already visible sends no Show event now.
  if (watched->isVisible()) timer_->start();
}

bool CShownTicker::IsActive() const { return timer_->isActive(); }

bool CShownTicker::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::Show) timer_->start();
  if (event->type() == QEvent::Hide) timer_->stop();
  return QObject::eventFilter(object, event);
}

}  // namespace bastivo
