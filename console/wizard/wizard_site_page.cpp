#include "console/wizard/wizard_site_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "base/ip_address.h"
#include "base/ipv4.h"
#include "console/base/message_box.h"
#include "console/wizard/wizard_texts.h"
#include "control/backend_address.h"
#include "control/config_access.h"

namespace bastivo {

namespace {

// Refuses any text longer than limit bytes of UTF-8: a character limit would
// let 255 Chinese characters (765 bytes) through.
class CUtf8LimitValidator : public QValidator {
 public:
  CUtf8LimitValidator(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  // Answers Invalid, not Intermediate, for a text that is too long, so the line edit refuses the
  // keystroke. With a limit of 255, 85 characters of three bytes each just fit; an 86th would make
  // 258 bytes.
  State validate(QString& input, int&) const override {
    return input.toUtf8().size() <= limit_ ? Acceptable : Invalid;
  }

 private:
  int limit_;
};

// The longest start of text that fits in limit bytes without cutting a
// character in two.
QString Utf8Prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return QString::fromStdString(text);
  // text[end] is the first byte left out. While it is a continuation byte the cut falls inside a
  // character, so end moves back: with limit 255 and a three-byte character at bytes 254 to 256,
  // end becomes 254.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return QString::fromUtf8(text.data(), qsizetype(end));
}

QString DottedAddress(uint32_t address) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(address >> 24)
      .arg((address >> 16) & 0xFF)
      .arg((address >> 8) & 0xFF)
      .arg(address & 0xFF);
}

void ShowPlainBox(QWidget* parent, WizardTextId text) {
  MessageBoxes::Show(parent, BoxIcon::None, QString::fromLatin1(kApplicationName), MessageCatalog::Text(text));
}

}  // namespace

CWizardSitePage::CWizardSitePage(QWidget* parent) : CWizardPage(kPageSite, kPageLevel, parent) {
  setObjectName(QStringLiteral("sitePage"));
  AddText(MessageCatalog::Text(kTextSite));
  domain_ = AddField(MessageCatalog::Text(kLabelDomain), "domainEdit");
  address_ = AddField(MessageCatalog::Text(kLabelAddress), "addressEdit");
  site_port_ = AddField(MessageCatalog::Text(kLabelSitePort), "sitePortEdit");
  public_port_ = AddField(MessageCatalog::Text(kLabelPublicPort), "publicPortEdit");
  Body()->addStretch();

  domain_->setMaxLength(kDomainBytes);
  domain_->setValidator(new CUtf8LimitValidator(kDomainBytes, domain_));
  // Digits and dots stand as typed: a validator that refused a keystroke
  // would turn 300.1.1.1 into 30.1.1.1 without a word. The check says what
  // is not four numbers from 0 to 255.
  static const QRegularExpression address_characters(QStringLiteral("[0-9.]*"));
  address_->setMaxLength(kAddressLength);
  address_->setValidator(new QRegularExpressionValidator(address_characters, address_));
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  for (QLineEdit* port : {site_port_, public_port_}) {
    port->setMaxLength(5);
    port->setValidator(new QRegularExpressionValidator(digits, port));
  }
}

QLineEdit* CWizardSitePage::AddField(const QString& label, const char* name) {
  auto* caption = new QLabel(label, this);
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(name));
  caption->setBuddy(edit);
  Body()->addSpacing(6);
  Body()->addWidget(caption);
  Body()->addWidget(edit);
  return edit;
}

void CWizardSitePage::initializePage() {
  struct Fields {
    std::string url;
    std::string host;
    uint32_t ip;
    uint16_t site_port;
    uint16_t listen_port;
  };
  const Fields fields = with_config([](SiteConfig& config) {
    return Fields{config.site_url, config.site_host, config.site_ip, config.site_port, config.listen_port};
  });
  domain_->setText(Utf8Prefix(fields.url, kDomainBytes));
  kept_host_ = QString::fromStdString(fields.host);
  if (kept_host_.isEmpty()) {
    address_->setText(DottedAddress(fields.ip == 0 ? 0x7F000001u : fields.ip));
  } else {
    // A name or an IPv6 address stands whole, and stays editable: the
    // field takes its characters too, and the check holds any other text
    // to an IPv4 address.
    static const QRegularExpression host_characters(QStringLiteral("[0-9A-Za-z.:_\\[\\]-]*"));
    address_->setValidator(new QRegularExpressionValidator(host_characters, address_));
    address_->setMaxLength(std::max<int>(kAddressLength, int(kept_host_.size())));
    address_->setText(kept_host_);
  }
  site_port_->setText(QString::number(fields.site_port));
  public_port_->setText(QString::number(fields.listen_port));
}

bool CWizardSitePage::Check() {
  domain_text_ = domain_->text();
  address_text_ = address_->text();
  site_port_text_ = site_port_->text();
  public_port_text_ = public_port_->text();

  // Blanks are no domain name either.
  if (domain_text_.trimmed().isEmpty()) {
    ShowPlainBox(this, kMessageNoDomain);
    return false;
  }
  // Four numbers 0 to 255 and nothing else: an address not typed out in
  // full would be read with zeros for its missing parts, and the summary
  // would show something else than is written.
  uint32_t address = 0;
  const bool kept = KeepsHost();
  if (!kept &&
      (!parse_ipv4_dotted_quad(address_text_.toStdString(), address) || address == 0 || address == 0xFFFFFFFFu)) {
    ShowPlainBox(this, kMessageBadAddress);
    return false;
  }
  if (site_port_text_.isEmpty()) {
    ShowPlainBox(this, kMessageNoSitePort);
    return false;
  }
  if (public_port_text_.isEmpty()) {
    ShowPlainBox(this, kMessageNoPublicPort);
    return false;
  }
  const int site_port = site_port_text_.toInt();
  const int public_port = public_port_text_.toInt();
  if (site_port < 1 || site_port > 65535 || public_port < 1 || public_port > 65535) {
    ShowPlainBox(this, kMessageBadPort);
    return false;
  }
  ListenSettings listening = with_config([](SiteConfig& config) { return listen_settings(config); });
  listening.listen_port = uint16_t(public_port);
  ListenPlan plan;
  // A host name is not resolved here, where an answer may take long; the
  // configuration test of the service resolves it.
  IpAddress backend = IpAddress::v4(address);
  const bool literal = !kept || parse_ip(address_text_.toStdString(), backend);
  if (literal && listen_plan(listening, plan) && backend_is_firewall(backend, uint16_t(site_port), plan)) {
    MessageBoxes::Show(this, BoxIcon::None, QString::fromLatin1(kApplicationName),
                       MessageCatalog::Text(kMessageBackendIsFirewall).arg(address_text_).arg(site_port));
    return false;
  }
  return true;
}

bool CWizardSitePage::WriteAtFinish() {
  if (!Check()) return false;
  const std::string url = domain_text_.toStdString();
  uint32_t address = 0;
  parse_ipv4_dotted_quad(address_text_.toStdString(), address);
  const bool kept = KeepsHost();
  const auto site_port = uint16_t(site_port_text_.toInt());
  const auto public_port = uint16_t(public_port_text_.toInt());
  with_config([&](SiteConfig& config) {
    config.site_url = url;
    if (!kept) {
      config.site_ip = address;
      config.site_host.clear();
    }
    config.site_port = site_port;
    config.listen_port = public_port;
  });
  return true;
}

bool CWizardSitePage::KeepsHost() const { return !kept_host_.isEmpty() && address_text_ == kept_host_; }

QString CWizardSitePage::Summary() const {
  return MessageCatalog::Text(kSummarySite).arg(domain_text_, address_text_, site_port_text_, public_port_text_);
}

}  // namespace bastivo
