// The log options page: when the access and attack logs start a new file,
// and the switches of the three logs.
#pragma once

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
  void Apply() override;

 private:
  void Load();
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
  // The size field's first change comes from Load and must leave the page
  // unchanged.
  bool size_loaded_ = false;
};

}  // namespace bastivo
