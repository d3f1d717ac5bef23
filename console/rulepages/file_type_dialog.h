// The file type dialog: an extension, a description, whether the file
// type is refused, and where it is looked for (the target, upload names). It only collects the values; the page checks them after
// OK.
#pragma once

#include <QDialog>

#include "rules/rule_places.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace bastivo {

class CPlacesBox;

class CFileTypeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CFileTypeDialog(QWidget* parent = nullptr);

  void SetValues(const QString& extension, const QString& description, bool enabled);
  QString Extension() const;
  QString Description() const;
  bool Enabled() const;
  // Where the file type is looked for; the target alone until set.
  void SetPlaces(PlaceSet places);
  PlaceSet Places() const;

  QLineEdit* ExtensionEdit() const { return extension_; }
  QLineEdit* DescriptionEdit() const { return description_; }
  QCheckBox* EnableBox() const { return enable_; }
  CPlacesBox* PlacesBox() const { return places_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QLineEdit* extension_;
  QLineEdit* description_;
  QCheckBox* enable_;
  CPlacesBox* places_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace bastivo
