// The file type dialog: an extension, a description and whether the file
// type is refused. It only collects the values; the page checks them after
// OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace bastivo {

class CFileTypeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CFileTypeDialog(QWidget* parent = nullptr);

  void SetValues(const QString& extension, const QString& description, bool enabled);
  QString Extension() const;
  QString Description() const;
  bool Enabled() const;

  QLineEdit* ExtensionEdit() const { return extension_; }
  QLineEdit* DescriptionEdit() const { return description_; }
  QCheckBox* EnableBox() const { return enable_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QLineEdit* extension_;
  QLineEdit* description_;
  QCheckBox* enable_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace bastivo
