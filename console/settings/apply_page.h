// What the three settings pages share: a form with an Apply button that is
// enabled exactly while the form holds a change not yet applied, and the
// reading of its fields.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "console/base/page.h"

class QLineEdit;
class QPushButton;

namespace bastivo {

class CApplyPage : public CPage {
  Q_OBJECT

 public:
  explicit CApplyPage(QWidget* parent = nullptr);

  bool IsChanged() const { return changed_; }

  // Whether the fields show anything else than what Load would show now.
  bool HasUnappliedEdits() const override { return FormState() != ConfigState(); }
  bool ApplyEdits() override;
  void DiscardEdits() override { Load(); }

 protected:
  // The fields as they stand, and as Load would fill them from the
  // configuration in force, in the same order.
  virtual QStringList FormState() const = 0;
  virtual QStringList ConfigState() const = 0;
  // Fills the fields from the configuration.
  virtual void Load() = 0;

  // Sets or clears the change flag; the Apply button follows it.
  void SetChanged(bool changed);

  // The "应用" button, placed by the page's layout. Its click runs Apply()
  // when the form differs from what is in force; otherwise there is
  // nothing to put in force, nothing to log and nothing to save, and the
  // click only clears the change flag.
  QPushButton* apply_button() const { return apply_button_; }
  // Checks and stores the form; on success it clears the change flag,
  // writes its operation log entry, marks the configuration modified, emits
  // Applied() and returns true. A refused field has said why.
  virtual bool Apply() = 0;

  // A number field as the form state shows it: the number it holds, so
  // that "08080" is the port 8080 in force, or the text as typed.
  static QString NumberState(const QLineEdit* edit);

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

  // Puts the fields in the order Tab visits them, the Apply button last
  // (it is made before any field).
  void SetTabOrder(const std::vector<QWidget*>& fields);

  // An error box with the application's name as caption.
  void ShowError(const QString& text);

 private:
  void OnApplyClicked();

  QPushButton* apply_button_;
  bool changed_ = false;
};

}  // namespace bastivo
