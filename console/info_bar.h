// The title strip above the page pane: the current node's label on a dark
// strip, with a drop-down triangle; a click opens a small navigation menu.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

namespace bastivo {

class CInfoBar : public QWidget {
  Q_OBJECT

 public:
  explicit CInfoBar(QWidget* parent = nullptr);

  // Stores the label and recomputes the clickable area.
  void SetText(const QString& label);
  QString Text() const { return text_; }
  // The label as drawn: shortened with an ellipsis when the strip is too
  // narrow for it.
  QString DisplayedText() const;
  // From the left edge to 23 pixels past the text, over the strip's height
  // less one pixel.
  QRect ClickableRect() const { return clickable_; }
  bool IsHovered() const { return hovered_; }
  // Where the triangle is drawn (just after the displayed text).
  QRect TriangleRect() const;

  QSize sizeHint() const override;

 signals:
  // A navigation menu entry was chosen (its command id).
  void CommandChosen(int command);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Recompute();
  void SetHovered(bool hovered);
  void OpenMenu();
  int AvailableTextWidth() const;

  QString text_;
  QFont font_;
  QRect clickable_;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace bastivo
