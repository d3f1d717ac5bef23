// The information pane under the page pane: an information icon and the
// help text of the node shown.
#pragma once

#include "console/base/page.h"

class QLabel;

namespace bastivo {

class CInfoPage : public CPage {
  Q_OBJECT

 public:
  explicit CInfoPage(QWidget* parent = nullptr);

  // Takes the help text of `node` and shows it.
  void SetText(int node);
  // The help text as the catalogue holds it, leading CR LF line breaks
  // included.
  QString Text() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* label_;
  QString text_;
};

}  // namespace bastivo
