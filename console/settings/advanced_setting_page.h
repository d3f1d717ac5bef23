// The advanced setting page: the idle time of connections, the file type
// filter switch and detection-only operation (taken by the engine when it
// next starts). Its DoS group is shown for information only: DoS
// protection is set in config.xml.
#pragma once

#include "console/settings/apply_page.h"

class QCheckBox;
class QLineEdit;

namespace bastivo {

class CAdvancedSettingPage : public CApplyPage {
  Q_OBJECT

 public:
  explicit CAdvancedSettingPage(QWidget* parent = nullptr);

 protected:
  void Apply() override;

 private:
  void Load();

  QLineEdit* idle_time_;
  QCheckBox* file_filter_;
  QCheckBox* detect_only_;
};

}  // namespace bastivo
