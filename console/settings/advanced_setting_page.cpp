/*
 * Moves seven settings between the configuration and a form. ConfigState and FormState describe
 * the two sides as string lists in one fixed order, and the base class compares them to tell
 * whether anything is unapplied. Load fills the fields from the first list by position. Apply goes
 * the other way: it checks every number first, then stores the idle time through set_ttl and the
 * rest in one locked step, and only then logs, marks the configuration modified and emits Applied.
 */
#include "console/settings/advanced_setting_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "control/config_access.h"
#include "control/operation_log.h"
#include "console/settings/settings_texts.h"

namespace bastivo {

namespace {

// The largest values the stored fields can take: max is kept as an unsigned 32-bit number, damp
// and timeout as signed ones. Checking against them first means that the casts in Apply lose
// nothing.
constexpr long long kUint32Max = 4294967295LL;
constexpr long long kInt32Max = 2147483647LL;

// Both state lists must spell a switch the same way, since they are compared as text; Load tests
// for the same "1".
QString Flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The number fields come from NewDigitsEdit, which already connects them to the change flag; the
// check boxes are made plainly and are connected one by one below.
CAdvancedSettingPage::CAdvancedSettingPage(QWidget* parent)
    : CApplyPage(parent),
      idle_time_(NewDigitsEdit("idle_time_edit")),
      file_filter_(new QCheckBox(this)),
      detect_only_(new QCheckBox(this)),
      dos_enable_(new QCheckBox(this)),
      dos_max_(NewDigitsEdit("dos_max_edit")),
      dos_damp_(NewDigitsEdit("dos_damp_edit")),
      dos_timeout_(NewDigitsEdit("dos_timeout_edit")) {
  auto* idle_group = new QGroupBox(MessageCatalog::Text(kTextIdleGroup), this);
  idle_group->setObjectName(QStringLiteral("idle_group"));
  auto* idle_form = new QFormLayout(idle_group);
  idle_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  idle_form->addRow(MessageCatalog::Text(kTextIdleTime), idle_time_);

  auto* filter_group = new QGroupBox(MessageCatalog::Text(kTextFileFilterGroup), this);
  filter_group->setObjectName(QStringLiteral("file_filter_group"));
  file_filter_->setObjectName(QStringLiteral("file_filter_check"));
  file_filter_->setText(MessageCatalog::Text(kTextFileFilterEnable));
  // clicked is raised by the user's action and not by setChecked, so Load can set the box without
  // passing through here.
  connect(file_filter_, &QCheckBox::clicked, this, [this] { SetChanged(true); });
  auto* filter_layout = new QVBoxLayout(filter_group);
  filter_layout->addWidget(file_filter_);

  auto* detect_group = new QGroupBox(MessageCatalog::Text(kTextDetectGroup), this);
  detect_group->setObjectName(QStringLiteral("detect_group"));
  detect_only_->setObjectName(QStringLiteral("detect_only_check"));
  detect_only_->setText(MessageCatalog::Text(kTextDetectOnly));
  connect(detect_only_, &QCheckBox::clicked, this, [this] { SetChanged(true); });
  auto* detect_help = new QLabel(MessageCatalog::Text(kTextDetectOnlyHelp), detect_group);
  detect_help->setObjectName(QStringLiteral("detect_only_help"));
  detect_help->setWordWrap(true);
  auto* detect_layout = new QVBoxLayout(detect_group);
  detect_layout->addWidget(detect_only_);
  detect_layout->addWidget(detect_help);

  auto* dos_group = new QGroupBox(MessageCatalog::Text(kTextDosGroup), this);
  dos_group->setObjectName(QStringLiteral("dos_group"));
  dos_enable_->setObjectName(QStringLiteral("dos_check"));
  dos_enable_->setText(MessageCatalog::Text(kTextDosEnable));
  // The box was made as a child of the page; it is moved into the group so that the group's layout
  // can place it there.
  dos_enable_->setParent(dos_group);
  connect(dos_enable_, &QCheckBox::clicked, this, [this] { SetChanged(true); });
  auto* dos_form = new QFormLayout;
  dos_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Pairing each field with its label keeps the three rows in one loop; their order here is the
  // order on the screen.
  const std::pair<QLineEdit*, SettingsText> dos_fields[] = {
      {dos_max_, kTextDosMax}, {dos_damp_, kTextDosDamp}, {dos_timeout_, kTextDosTimeout}};
  for (const auto& [edit, label] : dos_fields) {
    edit->setParent(dos_group);
    dos_form->addRow(MessageCatalog::Text(label), edit);
  }
  auto* dos_help = new QLabel(MessageCatalog::Text(kTextDosHelp), dos_group);
  dos_help->setObjectName(QStringLiteral("dos_help"));
  dos_help->setWordWrap(true);
  auto* dos_layout = new QVBoxLayout(dos_group);
  dos_layout->addWidget(dos_enable_);
  dos_layout->addLayout(dos_form);
  dos_layout->addWidget(dos_help);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(apply_button());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(idle_group);
  layout->addWidget(filter_group);
  layout->addWidget(detect_group);
  layout->addWidget(dos_group);
  layout->addLayout(buttons);
  layout->addStretch();
  // The fields were created in the initialiser list and moved between parents since, so the order
  // for the Tab key is set explicitly, from top to bottom.
  SetTabOrder({idle_time_, file_filter_, detect_only_, dos_enable_, dos_max_, dos_damp_, dos_timeout_});

  // A virtual call in a constructor runs this class's own version, which is what is wanted here.
  // It comes last because it writes to all the fields.
  Load();
}

QStringList CAdvancedSettingPage::ConfigState() const {
  // The idle time has its own accessor and is read before the configuration is entered; the lambda
  // carries the value in.
  const int ttl = get_ttl();
  return with_config([ttl](SiteConfig& c) {
    // The table may be absent. Its three numbers then read as 0, which the form accepts while DoS
    // protection is off.
    const DosTable* table = c.dos_table.get();
    return QStringList{QString::number(ttl),
                       Flag(c.file_filter_enable != 0),
                       Flag(c.detect_only == 1),
                       Flag(c.dos_enable != 0),
                       QString::number(table ? table->max : 0u),
                       QString::number(table ? table->damp : 0),
                       QString::number(table ? table->timeout : 0)};
  });
}

// The order must match ConfigState entry by entry: two entries swapped in one list alone would
// make an untouched form look edited. NumberState drops leading zeros, so "0030" typed for an idle
// time of 30 counts as no change.
QStringList CAdvancedSettingPage::FormState() const {
  return {NumberState(idle_time_),       Flag(file_filter_->isChecked()), Flag(detect_only_->isChecked()),
          Flag(dos_enable_->isChecked()), NumberState(dos_max_),         NumberState(dos_damp_),
          NumberState(dos_timeout_)};
}

void CAdvancedSettingPage::Load() {
  // One snapshot serves all the fields, and its positions are those of ConfigState: 0 is the idle
  // time, 1 to 3 the switches, 4 to 6 the DoS numbers.
  const QStringList shown = ConfigState();
  idle_time_->setText(shown[0]);
  file_filter_->setChecked(shown[1] == QLatin1String("1"));
  detect_only_->setChecked(shown[2] == QLatin1String("1"));
  dos_enable_->setChecked(shown[3] == QLatin1String("1"));
  dos_max_->setText(shown[4]);
  dos_damp_->setText(shown[5]);
  dos_timeout_->setText(shown[6]);
  SetChanged(true);
}

bool CAdvancedSettingPage::Apply() {
  long long idle = 0;
  // The bounds are included: 5 and 3600 pass, 4 and an empty field are refused. Each refusal
  // returns before anything is stored, so a bad number further down leaves the configuration
  // untouched.
  if (!ReadNumber(idle_time_, 5, 3600, idle)) {
    ShowError(MessageCatalog::Text(kTextBadIdleTime));
    return false;
  }
  // Switched off, the settings are kept as they are, 0 included (what a
  // file without them means); in force, each must count.
  const bool dos_on = dos_enable_->isChecked();
  // A maximum of 0 is therefore refused with the box ticked and kept with it cleared. The upper
  // limits apply in both cases, and a field left empty is refused even when the protection is off.
  const long long low = dos_on ? 1 : 0;
  long long max = 0, damp = 0, timeout = 0;
  if (!ReadNumber(dos_max_, low, kUint32Max, max)) {
    ShowError(MessageCatalog::Text(kTextBadDosMax));
    return false;
  }
  if (!ReadNumber(dos_damp_, low, kInt32Max, damp)) {
    ShowError(MessageCatalog::Text(kTextBadDosDamp));
    return false;
  }
  if (!ReadNumber(dos_timeout_, low, kInt32Max, timeout)) {
    ShowError(MessageCatalog::Text(kTextBadDosTimeout));
    return false;
  }
  // From here on nothing can be refused.
  set_ttl(static_cast<int>(idle));
  // The boxes are read into plain values beforehand, so the locked step below does no work on
  // widgets.
  const uint16_t filter = file_filter_->isChecked() ? 1 : 0;
  const uint8_t detect_only = detect_only_->isChecked() ? 1 : 0;
  // One change under the lock: no request is counted against half of it.
  with_config([&](SiteConfig& c) {
    c.file_filter_enable = filter;
    c.detect_only = detect_only;
    c.dos_enable = dos_on ? 1 : 0;
    // Without a table only the switches are stored here.
    if (DosTable* table = c.dos_table.get()) {
      table->max = static_cast<uint32_t>(max);
      table->damp = static_cast<int32_t>(damp);
      table->timeout = static_cast<int32_t>(timeout);
    }
  });
  // Cleared before Applied is emitted, so a receiver that asks IsChanged already gets false.
  SetChanged(false);
  write_operation_entry("AdvancedSetting");
  set_modified(1);
  emit Applied();
  return true;
}

}  // namespace bastivo
