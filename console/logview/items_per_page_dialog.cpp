/*
 * Asks for a row count in a single digits-only field and checks it when OK is pressed. The button
 * box's accepted signal ends in the accept override, which either reports the problem and leaves
 * the dialog open, or stores the number and lets QDialog close as accepted. Until that happens the
 * stored value is 0, so it means something only after an accepted run.
 */
#include "console/logview/items_per_page_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/base/message_box.h"
#include "console/base/resources.h"
#include "console/logview/logview_texts.h"

namespace bastivo {

namespace {

constexpr int kDefaultItems = 25;

}  // namespace

CItemsPerPageDialog::CItemsPerPageDialog(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("items_per_page_dialog"));
  setWindowTitle(QString::fromLatin1(kItemsPerPageTitle));
  InitConsoleResources();
  setWindowIcon(QIcon(QStringLiteral(":/bastivo.svg")));
  edit_->setObjectName(QStringLiteral("items_edit"));
  // The pattern also matches an empty string and sets no limit on length, so both cases are left
  // for accept() to catch.
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  edit_->setValidator(new QRegularExpressionValidator(digits, edit_));
  edit_->setText(QString::number(kDefaultItems));
  edit_->selectAll();

  auto* group = new QGroupBox(MessageCatalog::Text(kTextItemsGroup), this);
  group->setObjectName(QStringLiteral("items_group"));
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel(MessageCatalog::Text(kTextItemsLabel), group));
  row->addWidget(edit_, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(MessageCatalog::Text(kTextOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ok_button"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(MessageCatalog::Text(kTextCancel), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel_button"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CItemsPerPageDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CItemsPerPageDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);
  // The window manager cuts a title wider than the window; this one is long.
  setMinimumWidth(qMax(minimumSizeHint().width(), TitleFitWidth(this)));
}

void CItemsPerPageDialog::accept() {
  // Only digits can be typed, so what is not a number here is an empty
  // field or one too long for a count.
  const QString text = edit_->text();
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok);
  // The comparison is made in the wide type, before the cast to int: 4294967321 is refused here
  // instead of wrapping round to 25. 10000 and 0 pass, 10001 does not.
  if (text.isEmpty() || !ok || value > qulonglong(kMaxItemsPerPage)) {
    MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName),
                       text.isEmpty() ? MessageCatalog::Text(kTextNoItemsPerPage)
                                      : MessageCatalog::Text(kTextTooManyItemsPerPage).arg(kMaxItemsPerPage));
    // The refused text is selected again, so the next digit typed replaces it.
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  value_ = int(value);
  QDialog::accept();
}

}  // namespace bastivo
