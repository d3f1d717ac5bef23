// The log options page: when the access and attack logs start a new file,
// and the switches of the three logs.
#pragma once

#include <cstdint>

#include "console/settings/apply_page.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace bastivo {

class CLogOptionsPage : public CApplyPage {
  Q_OBJECT

 public:
  explicit CLogOptionsPage(QWidget* parent = nullptr);

 protected:
  bool Apply() override;
  QStringList FormState() const override;
  QStringList ConfigState() const override;
  void Load() override;

 private:
  void ShowPaths();
  void OnSizeChanged();
  void OnChoiceClicked();
  void StepSize(int step);

  QButtonGroup* choices_;
  QLineEdit* size_;
  QToolButton* size_up_;
  QToolButton* size_down_;
  QLabel* size_unit_;
  QCheckBox* operation_log_;
  QCheckBox* attack_log_;
  QCheckBox* access_log_;
  QLineEdit* operation_path_;
  QLineEdit* attack_path_;
  QLineEdit* access_path_;
  // The size field's changes made by Load leave the page unchanged.
  bool size_loaded_ = false;
  // The rotation in force when the page last loaded or applied it, and
  // whether the size field was edited since: an unedited field keeps a
  // size that the field cannot show to the byte.
  uint32_t loaded_rotation_ = 0;
  bool size_edited_ = false;
};

}  // namespace bastivo
