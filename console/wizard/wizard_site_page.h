// Step 1: the site's domain name, the protected server's address and port,
// and the public port, checked on Next and again at Finish.
#pragma once

#include "console/wizard/wizard_page.h"

class QLineEdit;

namespace bastivo {

// Room for the domain name, in bytes of UTF-8: the site record keeps it in
// a 260-byte field.
inline constexpr int kDomainBytes = 255;
// The longest dotted address, 255.255.255.255.
inline constexpr int kAddressLength = 15;

class CWizardSitePage : public CWizardPage {
  Q_OBJECT

 public:
  explicit CWizardSitePage(QWidget* parent = nullptr);

  // Reads the four fields from the configuration (first showing only).
  void initializePage() override;
  bool validatePage() override { return Check(); }
  bool WriteAtFinish() override;
  QString Summary() const override;

  // The five checks in order; the first that fails shows its message and
  // keeps the administrator on the page.
  bool Check();

  QLineEdit* DomainEdit() const { return domain_; }
  QLineEdit* AddressEdit() const { return address_; }
  QLineEdit* SitePortEdit() const { return site_port_; }
  QLineEdit* PublicPortEdit() const { return public_port_; }

 private:
  QLineEdit* AddField(const QString& label, const char* name);
  // Whether the address field, as the last check took it, still shows the
  // kept host name or IPv6 address.
  bool KeepsHost() const;

  QLineEdit* domain_;
  QLineEdit* address_;
  QLineEdit* site_port_;
  QLineEdit* public_port_;
  // The fields as the last check took them: what Finish writes and the
  // summary shows.
  QString domain_text_;
  QString address_text_;
  QString site_port_text_;
  QString public_port_text_;
  // The backend as the configuration names it when that is a host name or
  // an IPv6 address, which the address field shows as it stands and the
  // wizard keeps unless it is edited; empty for an IPv4 backend.
  QString kept_host_;
};

}  // namespace bastivo
