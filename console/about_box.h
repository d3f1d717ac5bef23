// The About box: the program's name, version and release date, and two
// links to the maker's support mail address and web site.
#pragma once

#include <QColor>
#include <QDialog>
#include <QUrl>
#include <QWidget>

#include "console/console_texts.h"

namespace bastivo {

// A text link: blue until it has been opened, purple afterwards, in the
// highlight colour while the pointer is over it; underlined, with a hand
// cursor and the target as tool tip. A click opens the target with the
// desktop's handler; a failure beeps and says why in a warning box.
class CHyperlink : public QWidget {
  Q_OBJECT

 public:
  CHyperlink(const QString& text, const QUrl& target, QWidget* parent = nullptr);

  QUrl Target() const { return target_; }
  QString Text() const { return text_; }
  bool IsVisited() const { return visited_; }
  bool IsHovered() const { return hovered_; }
  // The colour the text is drawn in now.
  QColor TextColor() const;
  // Hands the target to the desktop; Opened or OpenFailed (after the
  // warning) follows once the desktop's opener has said whether it took it.
  void Open();

  QSize sizeHint() const override;

 signals:
  void Opened();
  void OpenFailed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString text_;
  QUrl target_;
  bool visited_ = false;
  bool hovered_ = false;
};

// The reason shown when a link could not be opened, from the opener's exit
// status (xdg-open's, or -1 when only QDesktopServices answered): a local
// file that is not there was not found, an opener that found no program
// found no application to take it, any other failure is reported with the
// opener's number.
LinkFailure ClassifyLinkFailure(const QUrl& target, int exit_code = -1);
QString LinkFailureText(LinkFailure cause, int code = 0);

class CAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutBox(QWidget* parent = nullptr);
};

}  // namespace bastivo
