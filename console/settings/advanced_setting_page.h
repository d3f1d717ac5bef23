// The advanced setting page: the idle time of connections, the file type
// filter switch, detection-only operation (taken by the engine when it next
// starts) and DoS protection with its three settings (in force at once).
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
  bool Apply() override;
  QStringList FormState() const override;
  QStringList ConfigState() const override;
  void Load() override;

 private:
  QLineEdit* idle_time_;
  QCheckBox* file_filter_;
  QCheckBox* detect_only_;
  QCheckBox* dos_enable_;
  QLineEdit* dos_max_;
  QLineEdit* dos_damp_;
  QLineEdit* dos_timeout_;
};

}  // namespace bastivo
