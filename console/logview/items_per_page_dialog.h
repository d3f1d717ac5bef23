// The dialog that asks how many rows a log page shows. It opens at 25 every
// time; OK with a text that is not a number keeps it open.
#pragma once

#include <QDialog>

class QLineEdit;

namespace bastivo {

class CItemsPerPageDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CItemsPerPageDialog(QWidget* parent = nullptr);

  // The number accepted with OK.
  int Value() const { return value_; }

  void accept() override;

 private:
  QLineEdit* edit_;
  int value_ = 0;
};

}  // namespace bastivo
