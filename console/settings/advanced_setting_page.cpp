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
#include "control/console_support.h"
#include "console/settings/settings_texts.h"

namespace bastivo {

CAdvancedSettingPage::CAdvancedSettingPage(QWidget* parent)
    : CApplyPage(parent), idle_time_(NewDigitsEdit("idle_time_edit")), file_filter_(new QCheckBox(this)),
      detect_only_(new QCheckBox(this)) {
  auto* idle_group = new QGroupBox(MessageCatalog::Text(kTextIdleGroup), this);
  idle_group->setObjectName(QStringLiteral("idle_group"));
  auto* idle_form = new QFormLayout(idle_group);
  idle_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  idle_form->addRow(MessageCatalog::Text(kTextIdleTime), idle_time_);

  auto* filter_group = new QGroupBox(MessageCatalog::Text(kTextFileFilterGroup), this);
  filter_group->setObjectName(QStringLiteral("file_filter_group"));
  file_filter_->setObjectName(QStringLiteral("file_filter_check"));
  file_filter_->setText(MessageCatalog::Text(kTextFileFilterEnable));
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

  // Shown off and zero, never loaded or applied.
  auto* dos_group = new QGroupBox(MessageCatalog::Text(kTextDosGroup), this);
  dos_group->setObjectName(QStringLiteral("dos_group"));
  auto* dos_check = new QCheckBox(MessageCatalog::Text(kTextDosEnable), dos_group);
  dos_check->setObjectName(QStringLiteral("dos_check"));
  auto* dos_form = new QFormLayout;
  dos_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const std::pair<const char*, SettingsText> dos_fields[] = {
      {"dos_max_edit", kTextDosMax}, {"dos_damp_edit", kTextDosDamp}, {"dos_timeout_edit", kTextDosTimeout}};
  for (const auto& [name, label] : dos_fields) {
    auto* edit = new QLineEdit(QStringLiteral("0"), dos_group);
    edit->setObjectName(QString::fromLatin1(name));
    dos_form->addRow(MessageCatalog::Text(label), edit);
  }
  auto* dos_layout = new QVBoxLayout(dos_group);
  dos_layout->addWidget(dos_check);
  dos_layout->addLayout(dos_form);
  dos_group->setEnabled(false);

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

  Load();
}

void CAdvancedSettingPage::Load() {
  const auto [filter_on, detect_only] =
      with_config([](SiteConfig& c) { return std::pair{c.file_filter_enable != 0, c.detect_only == 1}; });
  idle_time_->setText(QString::number(get_ttl()));
  file_filter_->setChecked(filter_on);
  detect_only_->setChecked(detect_only);
  SetChanged(true);
}

void CAdvancedSettingPage::Apply() {
  long long idle = 0;
  if (!ReadNumber(idle_time_, 5, 3600, idle)) {
    ShowError(MessageCatalog::Text(kTextBadIdleTime));
    return;
  }
  set_ttl(static_cast<int>(idle));
  const uint16_t filter = file_filter_->isChecked() ? 1 : 0;
  const uint8_t detect_only = detect_only_->isChecked() ? 1 : 0;
  with_config([&](SiteConfig& c) {
    c.file_filter_enable = filter;
    c.detect_only = detect_only;
  });
  SetChanged(false);
  write_operation_entry("AdvancedSetting");
  set_modified(1);
}

}  // namespace bastivo
