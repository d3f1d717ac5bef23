/*
 * Draws a one-line label with a drop-down triangle after it, and turns a left click on that area
 * into a menu whose chosen command id is emitted as a signal. The text and the widget's width
 * determine the elided label, and the triangle and the clickable area are both placed from its
 * measured width. A change of either therefore has to pass through Recompute before hit tests are
 * right again. Hover and press state only affect painting.
 */
#include "console/info_bar.h"

#include <QMenu>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <qdrawutil.h>

#include "console/base/message_box.h"
#include "console/base/message_catalog.h"
#include "console/base/nav_node.h"
#include "console/base/commands.h"

namespace bastivo {

namespace {

constexpr int kMargin = 5;
constexpr int kClickableTail = 23;
constexpr int kTriangleGap = 6;
constexpr int kTriangleWidth = 9;

}  // namespace

CInfoBar::CInfoBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("infoBar"));
  font_ = QFont(QStringLiteral("Arial"));
  font_.setPixelSize(16);
  font_.setBold(true);
  setMouseTracking(true);
  // Qt no longer clears the background, so paintEvent must fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CInfoBar::sizeHint() const { return QSize(200, QFontMetrics(font_).height() + 6); }

void CInfoBar::SetText(const QString& label) {
  text_ = label;
  Recompute();
  update();
}

int CInfoBar::AvailableTextWidth() const {
  // At a width of 200 this leaves 175 pixels for text; a very narrow strip gives 0, not a negative
  // width.
  return std::max(0, width() - kMargin - kTriangleGap - kTriangleWidth - kMargin);
}

QString CInfoBar::DisplayedText() const {
  return QFontMetrics(font_).elidedText(text_, Qt::ElideRight, AvailableTextWidth());
}

QRect CInfoBar::TriangleRect() const {
  const int text_end = kMargin + QFontMetrics(font_).horizontalAdvance(DisplayedText());
  const int side = kTriangleWidth;
  return QRect(text_end + kTriangleGap, (height() - side / 2) / 2, side, side / 2 + 1);
}

void CInfoBar::Recompute() {
  const int text_width = QFontMetrics(font_).horizontalAdvance(DisplayedText());
  // With 100 pixels of text the area is 128 wide: the triangle spans 111 to 119, and 8 pixels
  // follow it.
  clickable_ = QRect(0, 0, std::min(width(), kMargin + text_width + kClickableTail), std::max(0, height() - 1));
  // The area may have shrunk away from a resting pointer, which sends no move event to clear the
  // hover.
  if (hovered_ && !clickable_.contains(mapFromGlobal(QCursor::pos()))) SetHovered(false);
}

void CInfoBar::resizeEvent(QResizeEvent*) { Recompute(); }

void CInfoBar::SetHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  if (!hovered) pressed_ = false;
  update();
}

void CInfoBar::mouseMoveEvent(QMouseEvent* event) { SetHovered(clickable_.contains(event->position().toPoint())); }

void CInfoBar::leaveEvent(QEvent*) { SetHovered(false); }

void CInfoBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !clickable_.contains(event->position().toPoint())) return;
  pressed_ = true;
  // Set directly because paintEvent draws the sunken panel only while hovered.
  hovered_ = true;
  repaint();
  OpenMenu();
  pressed_ = false;
  // The pointer may have moved while the menu was open, so its position is read afresh.
  SetHovered(clickable_.contains(mapFromGlobal(QCursor::pos())));
  // SetHovered returns early when the hover is unchanged, which would leave the panel drawn
  // sunken.
  update();
}

void CInfoBar::mouseReleaseEvent(QMouseEvent*) {
  pressed_ = false;
  update();
}

void CInfoBar::OpenMenu() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("infoBarMenu"));
  for (const int command : kInfoBarMenu) {
    QAction* action = menu.addAction(MessageCatalog::Text(find_command(command)->entry));
    action->setData(command);
  }
  QAction* chosen = MessageBoxes::ExecMenu(&menu, mapToGlobal(QPoint(0, height())));
  // Dismissing the menu (Escape, a click elsewhere) sends nothing.
  if (chosen) emit CommandChosen(chosen->data().toInt());
}

void CInfoBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Dark));
  if (hovered_) {
    qDrawShadePanel(&painter, clickable_, palette(), pressed_, 1);
  }
  painter.setFont(font_);
  painter.setPen(Qt::white);
  const QRect text_rect(kMargin, 0, AvailableTextWidth(), height());
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, DisplayedText());

  const QRect triangle = TriangleRect();
  QPainterPath path;
  path.moveTo(triangle.left(), triangle.top());
  // Uses left plus width because QRect::right() is one pixel less.
  path.lineTo(triangle.left() + triangle.width(), triangle.top());
  path.lineTo(triangle.left() + triangle.width() / 2.0, triangle.bottom());
  path.closeSubpath();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, Qt::white);
}

}  // namespace bastivo
