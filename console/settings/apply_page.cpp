/*
 * Decides when a settings form needs applying and gives the pages their fields and checks. Two
 * things run side by side: a change flag, set by field signals, which only enables the button, and
 * a comparison of FormState with ConfigState, which decides whether Apply runs. An edit typed and
 * then taken back thus leaves the button enabled, but a click on it stores nothing.
 */
#include "console/settings/apply_page.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "config/site_config.h"
#include "console/base/message_box.h"
#include "console/settings/settings_texts.h"

namespace bastivo {

CApplyPage::CApplyPage(QWidget* parent) : CPage(parent), apply_button_(new QPushButton(this)) {
  apply_button_->setObjectName(QStringLiteral("apply_button"));
  apply_button_->setText(MessageCatalog::Text(kTextApply));
  apply_button_->setEnabled(false);
  connect(apply_button_, &QPushButton::clicked, this, &CApplyPage::OnApplyClicked);
}

void CApplyPage::OnApplyClicked() {
  if (!HasUnappliedEdits()) {
    SetChanged(false);
    return;
  }
  Apply();
}

// True also when there was nothing to apply; false means that Apply refused a field and the edits
// are still in the form.
bool CApplyPage::ApplyEdits() { return !HasUnappliedEdits() || Apply(); }

QString CApplyPage::NumberState(const QLineEdit* edit) {
  bool ok = false;
  const qulonglong number = edit->text().toULongLong(&ok);
  // Text that is empty or too long for 64 bits is returned as typed, so it differs from any number
  // in force.
  return ok ? QString::number(number) : edit->text();
}

void CApplyPage::SetChanged(bool changed) {
  changed_ = changed;
  apply_button_->setEnabled(changed);
}

QLineEdit* CApplyPage::NewDigitsEdit(const char* object_name) {
  QLineEdit* edit = NewTextEdit(object_name);
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  // The pattern also accepts an empty field, so a number can be deleted and retyped; ReadNumber
  // refuses the empty text later. The edit owns its validator.
  edit->setValidator(new QRegularExpressionValidator(digits, edit));
  return edit;
}

QLineEdit* CApplyPage::NewTextEdit(const char* object_name) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(object_name));
  // textChanged is raised by setText as well as by typing, so filling a field from code sets the
  // flag too.
  connect(edit, &QLineEdit::textChanged, this, [this] { SetChanged(true); });
  return edit;
}

bool CApplyPage::ReadNumber(const QLineEdit* edit, long long low, long long high, long long& value) {
  bool ok = false;
  const long long number = edit->text().toLongLong(&ok);
  // On failure value is left as the caller had it.
  if (!ok || number < low || number > high) return false;
  value = number;
  return true;
}

bool CApplyPage::NameLengthFits(const QString& text, int max_characters) {
  // Counts code points, not UTF-16 units: an emoji outside the basic plane is one character here
  // but four bytes in UTF-8. Sixty-five of them make 260 bytes, so a name can pass the character
  // limit and still fail the byte limit.
  const qsizetype characters = text.toUcs4().size();
  return characters >= 1 && characters <= max_characters &&
         static_cast<std::size_t>(text.toUtf8().size()) <= kTextMax;
}

// Links neighbours pairwise: fields a and b give a to b, then b to the Apply button. An empty list
// changes nothing.
void CApplyPage::SetTabOrder(const std::vector<QWidget*>& fields) {
  QWidget* previous = nullptr;
  for (QWidget* field : fields) {
    if (previous) setTabOrder(previous, field);
    previous = field;
  }
  if (previous) setTabOrder(previous, apply_button_);
}

void CApplyPage::ShowError(const QString& text) {
  MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName), text);
}

}  // namespace bastivo
