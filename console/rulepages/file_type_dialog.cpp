/*
 * Builds the form for one file type and carries values between its widgets and the caller. The
 * widgets themselves hold the state, with no copy beside them, so the getters return what the
 * fields contain at the time of the call, also after the dialog has closed. A caller fills the
 * form with SetValues and SetPlaces before running it, or skips both for a new entry, and reads
 * the getters once it is accepted.
 */
#include "console/rulepages/file_type_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/rulepages/places_box.h"
#include "console/rulepages/rule_page_support.h"
#include "console/rulepages/rulepages_texts.h"

namespace bastivo {

CFileTypeDialog::CFileTypeDialog(QWidget* parent)
    : QDialog(parent),
      extension_(new QLineEdit(this)),
      description_(new QLineEdit(this)),
      enable_(new QCheckBox(MessageCatalog::Text(kTextDialogEnable), this)),
      places_(new CPlacesBox(this)),
      ok_(new QPushButton(MessageCatalog::Text(kTextDialogOk), this)),
      cancel_(new QPushButton(MessageCatalog::Text(kTextDialogCancel), this)) {
  setObjectName(QStringLiteral("fileTypeDialog"));
  setWindowTitle(MessageCatalog::Text(kTextDialogTitle));
  extension_->setObjectName(QStringLiteral("extensionEdit"));
  description_->setObjectName(QStringLiteral("descriptionEdit"));
  enable_->setObjectName(QStringLiteral("enableCheck"));
  ok_->setObjectName(QStringLiteral("okButton"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));

  auto* group = new QGroupBox(MessageCatalog::Text(kTextDialogGroup), this);
  // Adding the fields to this layout makes the group their parent, although they were created as
  // children of the dialog.
  auto* fields = new QFormLayout(group);
  fields->addRow(MessageCatalog::Text(kTextDialogExtension), extension_);
  fields->addRow(MessageCatalog::Text(kTextDialogDescription), description_);
  fields->addRow(enable_);
  fields->addRow(places_);
  // A new entry opens with this choice, since the page calls SetPlaces just for an edit; the page
  // turns away a result without a place.
  places_->SetPlaces(kTargetOnly);

  LayOutRuleDialog(this, group, ok_, cancel_);
  setMinimumWidth(360);
}

void CFileTypeDialog::SetValues(const QString& extension, const QString& description, bool enabled) {
  extension_->setText(extension);
  description_->setText(description);
  // Both open at their start: a description longer than the field would
  // otherwise show only its tail.
  extension_->setCursorPosition(0);
  description_->setCursorPosition(0);
  enable_->setChecked(enabled);
}

QString CFileTypeDialog::Extension() const { return extension_->text(); }
QString CFileTypeDialog::Description() const { return description_->text(); }
bool CFileTypeDialog::Enabled() const { return enable_->isChecked(); }
void CFileTypeDialog::SetPlaces(PlaceSet places) { places_->SetPlaces(places); }
PlaceSet CFileTypeDialog::Places() const { return places_->Places(); }

}  // namespace bastivo
