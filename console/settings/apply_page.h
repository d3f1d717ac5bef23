// What the three settings pages share: a form with an Apply button that is
// enabled exactly while the form holds a change not yet applied, and the
// reading of its fields.
#pragma once

#include <QString>

#include "console/base/page.h"

class QLineEdit;
class QPushButton;

namespace bastivo {

class CApplyPage : public CPage {
  Q_OBJECT

 public:
  explicit CApplyPage(QWidget* parent = nullptr);

  bool IsChanged() const { return changed_; }

 protected:
  // Sets or clears the change flag; the Apply button follows it.
  void SetChanged(bool changed);

  // The "应用" button, placed by the page's layout; its click runs Apply().
  QPushButton* apply_button() const { return apply_button_; }
  virtual void Apply() = 0;

  // A line edit that takes digits only (no sign, no blanks), named for the
  // tests and for the screen reader.
  QLineEdit* NewDigitsEdit(const char* object_name);
  // A line edit whose every text change sets the change flag.
  QLineEdit* NewTextEdit(const char* object_name);

  // The number in a digits-only field when it lies in [low, high]. An empty
  // field, or one too long to be a number, is out of range like any other.
  static bool ReadNumber(const QLineEdit* edit, long long low, long long high, long long& value);

  // Whether a name has 1 to max_characters characters and fits the
  // configuration's 259-byte text fields as UTF-8.
  static bool NameLengthFits(const QString& text, int max_characters);

  // An error box with the application's name as caption.
  void ShowError(const QString& text);

 private:
  QPushButton* apply_button_;
  bool changed_ = false;
};

}  // namespace bastivo
