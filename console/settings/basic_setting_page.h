// The basic setting page: the site's name and domain, the backend server's
// address and port, the public port, and how much of a request body is
// inspected and what becomes of a body past it.
#pragma once

#include <cstdint>

#include "console/settings/apply_page.h"

class QComboBox;
class QLineEdit;

namespace bastivo {

class CBasicSettingPage : public CApplyPage {
  Q_OBJECT

 public:
  explicit CBasicSettingPage(QWidget* parent = nullptr);

  // Reloads the fields, so that what a wizard run changed shows here.
  void Refresh() override;

 protected:
  bool Apply() override;
  QStringList FormState() const override;
  QStringList ConfigState() const override;
  void Load() override;

 private:
  // Whether the form names the firewall's own address and port as the
  // backend (address, or with kept the host the field shows), which it then
  // refuses with its message.
  bool RefusesTheFirewallItself(bool kept, uint32_t address);

  QLineEdit* site_name_;
  QLineEdit* site_url_;
  QLineEdit* site_ip_;
  QLineEdit* site_port_;
  QLineEdit* listen_port_;
  QLineEdit* body_limit_;
  QComboBox* body_over_limit_;
};

}  // namespace bastivo
