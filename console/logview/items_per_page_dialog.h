// The dialog that asks how many rows a log page shows. It opens at 25 every
// time; OK with an empty field or a number above kMaxItemsPerPage says what
// is wrong and keeps it open (0 is the page's to refuse).
#pragma once

#include <QDialog>

class QLineEdit;

namespace bastivo {

class CItemsPerPageDialog : public QDialog {
  Q_OBJECT

 public:
  // More rows than this would no longer be a page: each is read from the
  // file and laid out when the page is shown.
  static constexpr int kMaxItemsPerPage = 10000;

  explicit CItemsPerPageDialog(QWidget* parent = nullptr);

  // The number accepted with OK.
  int Value() const { return value_; }

  void accept() override;

 private:
  QLineEdit* edit_;
  int value_ = 0;
};

}  // namespace bastivo
