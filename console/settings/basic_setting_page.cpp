/*
 * Fills a form with the site's name, URL, addresses, ports and body limit, and writes what is
 * typed there back to SiteConfig. Load sets the widgets from ConfigState; FormState puts the
 * widgets into a list of the same seven entries in the same order, so the two can be compared
 * entry by entry. Apply goes the other way, checking and storing from the top field to the bottom
 * one. Before it stores the backend address it calls RefusesTheFirewallItself, which reads both
 * ports from the form because they are stored only afterwards.
 */
#include "console/settings/basic_setting_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ip_address.h"
#include "base/ipv4.h"
#include "control/backend_address.h"
#include "control/config_access.h"
#include "control/operation_log.h"
#include "console/settings/settings_texts.h"

namespace bastivo {

namespace {

// The bound Apply passes to NameLengthFits, for the site name and for the URL alike.
constexpr int kNameCharacters = 64;

}  // namespace

CBasicSettingPage::CBasicSettingPage(QWidget* parent)
    : CApplyPage(parent),
      site_name_(NewTextEdit("site_name_edit")),
      site_url_(NewTextEdit("site_url_edit")),
      site_ip_(NewTextEdit("site_ip_edit")),
      site_port_(NewDigitsEdit("site_port_edit")),
      listen_port_(NewDigitsEdit("listen_port_edit")),
      body_limit_(NewDigitsEdit("body_limit_edit")),
      body_over_limit_(new QComboBox(this)) {
  auto* group = new QGroupBox(MessageCatalog::Text(kTextBasicGroup), this);
  group->setObjectName(QStringLiteral("basic_group"));
  auto* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow(MessageCatalog::Text(kTextSiteName), site_name_);
  form->addRow(MessageCatalog::Text(kTextSiteUrl), site_url_);
  form->addRow(MessageCatalog::Text(kTextSiteIp), site_ip_);
  form->addRow(MessageCatalog::Text(kTextSitePort), site_port_);
  form->addRow(MessageCatalog::Text(kTextListenPort), listen_port_);

  auto* bodies = new QGroupBox(MessageCatalog::Text(kTextBodyGroup), this);
  bodies->setObjectName(QStringLiteral("body_group"));
  auto* body_form = new QFormLayout(bodies);
  body_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  body_over_limit_->setObjectName(QStringLiteral("body_over_limit_choice"));
  // In the order of BodyOverLimit.
  body_over_limit_->addItem(MessageCatalog::Text(kTextBodyRefuse));
  body_over_limit_->addItem(MessageCatalog::Text(kTextBodyPass));
  // Connected after the items are in: adding the first item to an empty box moves its index from
  // -1 to 0, which would already report a change.
  connect(body_over_limit_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(true); });
  body_form->addRow(MessageCatalog::Text(kTextBodyLimit), body_limit_);
  body_form->addRow(MessageCatalog::Text(kTextBodyOverLimit), body_over_limit_);

  // The running engine listens where it started listening.
  auto* restart_note = new QLabel(MessageCatalog::Text(kTextBasicRestartNote), this);
  restart_note->setObjectName(QStringLiteral("restart_note"));
  restart_note->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(apply_button());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(bodies);
  layout->addWidget(restart_note);
  layout->addLayout(buttons);
  layout->addStretch();
  SetTabOrder({site_name_, site_url_, site_ip_, site_port_, listen_port_, body_limit_, body_over_limit_});

  // Comes last because Load writes to all the fields and selects an item of the choice, which must
  // exist by then.
  Load();
}

void CBasicSettingPage::Refresh() { Load(); }

QStringList CBasicSettingPage::ConfigState() const {
  // The values are copied out in one with_config call, so that they belong to the same state of
  // the configuration and the formatting below works on the copy.
  struct Shown {
    std::string name, url, host;
    uint32_t ip = 0;
    uint16_t site_port = 0, listen_port = 0;
    uint32_t body_limit = 0;
    BodyOverLimit over = BodyOverLimit::refuse;
  } shown = with_config([](SiteConfig& c) {
    return Shown{c.site_name,   c.site_url,    c.site_host,  c.site_ip,
                 c.site_port,   c.listen_port, c.body_limit, c.body_over_limit};
  });
  // A backend named by host name or IPv6 address is shown as it is written.
  char address[16];
  format_ipv4(shown.ip, address);
  const QString backend = shown.host.empty() ? QString::fromLatin1(address) : QString::fromStdString(shown.host);
  // The entries follow the order of the fields array in Load, with the choice last as the number
  // of its enum value, which is also its index in the box.
  return {QString::fromStdString(shown.name), QString::fromStdString(shown.url), backend,
          QString::number(shown.site_port), QString::number(shown.listen_port), QString::number(shown.body_limit),
          QString::number(int(shown.over))};
}

QStringList CBasicSettingPage::FormState() const {
  // An address is the address it names, however it is written.
  QString address = site_ip_->text();
  uint32_t value = 0;
  // Text that does not parse, such as a host name, stays as typed and so still matches the host
  // that ConfigState returns.
  if (parse_ipv4_dotted_quad(address.toStdString(), value)) {
    char text[16];
    format_ipv4(value, text);
    address = QString::fromLatin1(text);
  }
  return {site_name_->text(),        site_url_->text(),         address,
          NumberState(site_port_),  NumberState(listen_port_), NumberState(body_limit_),
          QString::number(body_over_limit_->currentIndex())};
}

void CBasicSettingPage::Load() {
  const QStringList shown = ConfigState();
  QLineEdit* const fields[] = {site_name_, site_url_, site_ip_, site_port_, listen_port_, body_limit_};
  // The first six entries belong to the six line edits; a new field needs its place here, in
  // ConfigState and in FormState alike.
  for (std::size_t i = 0; i < std::size(fields); ++i) fields[i]->setText(shown[int(i)]);
  body_over_limit_->setCurrentIndex(shown.last().toInt());
  // Loading the fields counts as a change, even when they held these
  // values already.
  SetChanged(true);
}

// Each value is stored as soon as it passes, so when a later field is refused the earlier ones are
// already in the configuration. The steps from SetChanged(false) to Applied run only once all the
// fields have passed.
bool CBasicSettingPage::Apply() {
  const QString name = site_name_->text();
  if (!NameLengthFits(name, kNameCharacters)) {
    ShowError(MessageCatalog::Text(kTextBadSiteName));
    return false;
  }
  with_config([&](SiteConfig& c) { set_text(c.site_name, name.toStdString()); });

  const QString url = site_url_->text();
  if (!NameLengthFits(url, kNameCharacters)) {
    ShowError(MessageCatalog::Text(kTextBadSiteUrl));
    return false;
  }
  with_config([&](SiteConfig& c) { set_text(c.site_url, url.toStdString()); });

  // A host name or IPv6 address the configuration holds is kept while the
  // field still shows it; what is typed is an IPv4 address.
  const std::string typed = site_ip_->text().toStdString();
  // The text must equal the stored host exactly; an empty site_host never counts as kept, so a
  // plain IPv4 backend takes the parsing path below.
  const bool kept = with_config([&](SiteConfig& c) { return !c.site_host.empty() && c.site_host == typed; });
  uint32_t address = 0;
  // When the host is kept, nothing is parsed and address stays 0; that 0 is never stored, because
  // the store below returns early.
  if (!kept && !parse_ipv4_dotted_quad(typed, address)) {
    ShowError(MessageCatalog::Text(kTextBadSiteIp));
    return false;
  }
  // Asked before the store, so that a refused address leaves the old backend in place.
  if (RefusesTheFirewallItself(kept, address)) return false;
  // Clearing site_host is what makes a typed address count: ConfigState shows the host in
  // preference to site_ip whenever there is one.
  with_config([&](SiteConfig& c) {
    if (kept) return;
    c.site_ip = address;
    c.site_host.clear();
  });

  long long port = 0;
  if (!ReadNumber(site_port_, 1, 65535, port)) {
    ShowError(MessageCatalog::Text(kTextBadSitePort));
    return false;
  }
  // The bounds 1 to 65535 given to ReadNumber make the cast to 16 bits lossless.
  with_config([&](SiteConfig& c) { c.site_port = static_cast<uint16_t>(port); });

  if (!ReadNumber(listen_port_, 1, 65535, port)) {
    ShowError(MessageCatalog::Text(kTextBadListenPort));
    return false;
  }
  with_config([&](SiteConfig& c) { c.listen_port = static_cast<uint16_t>(port); });

  // One client may hold a quarter of the budget (config.xml only): a limit
  // past it could never be read.
  const uint32_t most = with_config([](SiteConfig& c) { return body_limit_max(c.body_budget); });
  long long limit = 0;
  if (!ReadNumber(body_limit_, 1, most, limit)) {
    ShowError(MessageCatalog::Text(kTextBadBodyLimit).arg(most));
    return false;
  }
  // Anything but the index of pass, including -1 for no selection, becomes refuse.
  const BodyOverLimit over = body_over_limit_->currentIndex() == int(BodyOverLimit::pass) ? BodyOverLimit::pass
                                                                                           : BodyOverLimit::refuse;
  with_config([&](SiteConfig& c) {
    c.body_limit = static_cast<uint32_t>(limit);
    c.body_over_limit = over;
  });

  SetChanged(false);
  write_operation_entry("BasicSetting");
  set_modified(1);
  emit Applied();
  return true;
}

bool CBasicSettingPage::RefusesTheFirewallItself(bool kept, uint32_t address) {
  // Needs both ports; a port that is none is refused in its own turn.
  long long site_port = 0, listen_port = 0;
  // With either port out of range there is nothing to compare, so this returns false without a
  // message and leaves the refusal to Apply's own port checks.
  if (!ReadNumber(site_port_, 1, 65535, site_port) || !ReadNumber(listen_port_, 1, 65535, listen_port)) return false;
  // A host name is not resolved here, where an answer may take long; the
  // configuration test of the service resolves it.
  IpAddress backend = IpAddress::v4(address);
  // A kept host may be an IPv6 address, which replaces the IPv4 value in backend; a host name does
  // not parse and ends the check here.
  if (kept && !parse_ip(site_ip_->text().toStdString(), backend)) return false;
  ListenSettings listening = with_config([](SiteConfig& c) { return listen_settings(c); });
  // The port typed in the form replaces the stored one: if it was changed from 80 to 8080, the
  // plan is made for 8080, although Apply has not stored that yet.
  listening.listen_port = static_cast<uint16_t>(listen_port);
  ListenPlan plan;
  // Settings that give no listen plan are not refused here either; only a plan that matches the
  // backend leads to the message.
  if (!listen_plan(listening, plan) || !backend_is_firewall(backend, static_cast<uint16_t>(site_port), plan)) {
    return false;
  }
  ShowError(MessageCatalog::Text(kTextBackendIsFirewall).arg(site_ip_->text()).arg(site_port));
  return true;
}

}  // namespace bastivo
