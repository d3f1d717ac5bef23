#include "console/settings/log_options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "control/config_access.h"
#include "control/operation_log.h"
#include "console/settings/settings_texts.h"

namespace bastivo {

namespace {

// Rotation choices 0 to 4 are stored as themselves; the sixth stores a size.
constexpr int kSizeChoice = 5;
// The smallest size stored here is 1048576, far above 4, so a size cannot be mistaken for one of
// the rotation choices.
constexpr uint32_t kMegabyte = 1048576;
constexpr long long kMinMegabytes = 1;
// 32 megabytes are 33554432 bytes, which fits the 32-bit rotation value.
constexpr long long kMaxMegabytes = 32;
// Shown in the disabled size field while one of the choices 0 to 4 is in force.
constexpr int kDefaultMegabytes = 8;

// The size field's value after clamping: above the maximum becomes the
// maximum, 0 (also an empty field) becomes 1. Digits too many for a number
// are above the maximum.
long long ClampedMegabytes(const QString& text) {
  // Must come before the conversion: toLongLong fails on empty text too, and a failure below means
  // too large.
  if (text.isEmpty()) return kMinMegabytes;
  bool ok = false;
  const long long value = text.toLongLong(&ok);
  if (!ok) return kMaxMegabytes;
  return std::clamp(value, kMinMegabytes, kMaxMegabytes);
}

// The directory part of a log path, up to and including the last slash.
QString DirectoryPart(const std::string& path) {
  // "logs/site/a.log" gives "logs/site/"; a bare file name has no directory part and gives an
  // empty string.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return QString();
  return QString::fromStdString(path.substr(0, slash + 1));
}

}  // namespace

CLogOptionsPage::CLogOptionsPage(QWidget* parent)
    : CApplyPage(parent),
      choices_(new QButtonGroup(this)),
      size_(new QLineEdit(this)),
      size_up_(new QToolButton(this)),
      size_down_(new QToolButton(this)),
      size_unit_(new QLabel(MessageCatalog::Text(kTextMegabytes), this)),
      operation_log_(new QCheckBox(MessageCatalog::Text(kTextOperationEnable), this)),
      attack_log_(new QCheckBox(MessageCatalog::Text(kTextAttackEnable), this)),
      access_log_(new QCheckBox(MessageCatalog::Text(kTextAccessEnable), this)),
      operation_path_(new QLineEdit(this)),
      attack_path_(new QLineEdit(this)),
      access_path_(new QLineEdit(this)) {
  auto* rotation_group = new QGroupBox(MessageCatalog::Text(kTextRotationGroup), this);
  rotation_group->setObjectName(QStringLiteral("rotation_group"));
  auto* rotation_layout = new QGridLayout(rotation_group);
  const SettingsText labels[] = {kTextHourly, kTextDaily, kTextWeekly, kTextMonthly, kTextNoLimit, kTextSizeLimit};
  for (int choice = 0; choice <= kSizeChoice; ++choice) {
    auto* radio = new QRadioButton(MessageCatalog::Text(labels[choice]), rotation_group);
    radio->setObjectName(QStringLiteral("rotation_radio_%1").arg(choice));
    choices_->addButton(radio, choice);
    rotation_layout->addWidget(radio, choice / 2, (choice % 2) * 2);
  }
  connect(choices_, &QButtonGroup::idClicked, this, [this] { OnChoiceClicked(); });

  size_->setObjectName(QStringLiteral("size_edit"));
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  size_->setValidator(new QRegularExpressionValidator(digits, size_));
  size_->setMaximumWidth(size_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
  connect(size_, &QLineEdit::textChanged, this, [this] { OnSizeChanged(); });
  size_up_->setObjectName(QStringLiteral("size_up"));
  size_up_->setArrowType(Qt::UpArrow);
  size_down_->setObjectName(QStringLiteral("size_down"));
  size_down_->setArrowType(Qt::DownArrow);
  connect(size_up_, &QToolButton::clicked, this, [this] { StepSize(1); });
  connect(size_down_, &QToolButton::clicked, this, [this] { StepSize(-1); });
  size_unit_->setObjectName(QStringLiteral("size_unit"));
  // The size stays at the right edge however wide the page grows.
  auto* size_row = new QHBoxLayout;
  size_row->addStretch();
  size_row->addWidget(size_);
  size_row->addWidget(size_up_);
  size_row->addWidget(size_down_);
  size_row->addWidget(size_unit_);
  rotation_layout->addLayout(size_row, kSizeChoice / 2, 3);
  rotation_layout->setColumnStretch(1, 1);
  rotation_layout->setColumnStretch(3, 1);

  struct LogGroup {
    const char* name;
    SettingsText title, path_label;
    QCheckBox* check;
    const char* check_name;
    QLineEdit* path;
    const char* path_name;
  };
  const LogGroup groups[] = {
      {"operation_group", kTextOperationGroup, kTextOperationPath, operation_log_, "operation_log_check",
       operation_path_, "operation_path_edit"},
      {"attack_group", kTextAttackGroup, kTextAttackPath, attack_log_, "attack_log_check", attack_path_,
       "attack_path_edit"},
      {"access_group", kTextAccessGroup, kTextAccessPath, access_log_, "access_log_check", access_path_,
       "access_path_edit"},
  };
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(rotation_group);
  for (const LogGroup& g : groups) {
    auto* group = new QGroupBox(MessageCatalog::Text(g.title), this);
    group->setObjectName(QString::fromLatin1(g.name));
    g.check->setObjectName(QString::fromLatin1(g.check_name));
    g.check->setParent(group);
    connect(g.check, &QCheckBox::clicked, this, [this] { SetChanged(true); });
    g.path->setObjectName(QString::fromLatin1(g.path_name));
    g.path->setParent(group);
    g.path->setReadOnly(true);
    auto* grid = new QGridLayout(group);
    grid->addWidget(g.check, 0, 0, 1, 2);
    grid->addWidget(new QLabel(MessageCatalog::Text(g.path_label), group), 1, 0);
    grid->addWidget(g.path, 1, 1);
    layout->addWidget(group);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(apply_button());
  layout->addLayout(buttons);
  layout->addStretch();
  // Tab reaches the periods (the arrow keys move among them), then the size,
  // then each log's switch and path.
  std::vector<QWidget*> order;
  for (QAbstractButton* radio : choices_->buttons()) order.push_back(radio);
  QWidget* const rest[] = {size_,       size_up_,     size_down_, operation_log_, operation_path_,
                           attack_log_, attack_path_, access_log_, access_path_};
  order.insert(order.end(), std::begin(rest), std::end(rest));
  SetTabOrder(order);

  Load();
}

namespace {

QString Flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// config.xml keeps the rotation, so the page shows the one in force. A size
// is shown in megabytes as it is, also beyond what the field lets one type
// (a file may say 100 MB), rounded where it is no whole number of them;
// until the field is edited, Apply keeps the size in force to the byte.
QStringList CLogOptionsPage::ConfigState() const {
  struct Shown {
    uint32_t rotation;
    bool operation, attack, access;
  } shown = with_config([](SiteConfig& c) {
    return Shown{c.log_rotation, c.system_log_enable != 0, c.attack_log_enable != 0, c.access_log_enable != 0};
  });
  QString size;
  int choice = kSizeChoice;
  if (shown.rotation < kSizeChoice) {
    choice = static_cast<int>(shown.rotation);
  } else {
    size = QString::number(std::max<long long>((shown.rotation + kMegabyte / 2) / kMegabyte, kMinMegabytes));
  }
  return {QString::number(choice), size, Flag(shown.operation), Flag(shown.attack), Flag(shown.access)};
}

QStringList CLogOptionsPage::FormState() const {
  const int choice = choices_->checkedId();
  return {QString::number(choice), choice == kSizeChoice ? NumberState(size_) : QString(),
          Flag(operation_log_->isChecked()), Flag(attack_log_->isChecked()), Flag(access_log_->isChecked())};
}

void CLogOptionsPage::Load() {
  const QStringList shown = ConfigState();
  operation_log_->setChecked(shown[2] == QLatin1String("1"));
  attack_log_->setChecked(shown[3] == QLatin1String("1"));
  access_log_->setChecked(shown[4] == QLatin1String("1"));
  ShowPaths();
  loaded_rotation_ = with_config([](SiteConfig& c) { return c.log_rotation; });
  size_edited_ = false;
  choices_->button(shown[0].toInt())->setChecked(true);
  size_loaded_ = false;
  size_->setText(shown[1].isEmpty() ? QString::number(kDefaultMegabytes) : shown[1]);
  size_loaded_ = true;
  OnChoiceClicked();
  SetChanged(false);
}

void CLogOptionsPage::ShowPaths() {
  struct Paths {
    bool operation_on;
    std::string operation, attack, access;
  } paths = with_config(
      [](SiteConfig& c) { return Paths{c.system_log_enable != 0, c.system_log, c.attack_log, c.access_log}; });
  // The operation log's directory is blank while that log is off; the other two are shown whatever
  // their switches say.
  operation_path_->setText(paths.operation_on ? DirectoryPart(paths.operation) : QString());
  attack_path_->setText(DirectoryPart(paths.attack));
  access_path_->setText(DirectoryPart(paths.access));
}

void CLogOptionsPage::OnSizeChanged() {
  if (!size_loaded_) return;
  size_edited_ = true;
  const QString clamped = QString::number(ClampedMegabytes(size_->text()));
  // Rewriting the field comes back here once with a value in range.
  if (clamped != size_->text()) size_->setText(clamped);
  SetChanged(true);
}

void CLogOptionsPage::StepSize(int step) {
  // The up-down control spans 0 to 33, one beyond each end, so a step past
  // either end is clamped like a typed value.
  const long long value = std::clamp<long long>(ClampedMegabytes(size_->text()) + step, 0, kMaxMegabytes + 1);
  // OnSizeChanged brings the value back into range: a step up from 32 writes 33 and ends at 32, a
  // step down from 1 writes 0 and ends at 1.
  size_->setText(QString::number(value));
}

void CLogOptionsPage::OnChoiceClicked() {
  // The size controls are usable only with the size choice. Their value is kept while disabled, so
  // it returns when that choice is picked again.
  const bool by_size = choices_->checkedId() == kSizeChoice;
  size_->setEnabled(by_size);
  size_up_->setEnabled(by_size);
  size_down_->setEnabled(by_size);
  size_unit_->setEnabled(by_size);
  SetChanged(true);
}

bool CLogOptionsPage::Apply() {
  const int choice = choices_->checkedId();
  uint32_t rotation = static_cast<uint32_t>(choice);
  if (choice == kSizeChoice) {
    rotation = !size_edited_ && loaded_rotation_ >= kSizeChoice
                   ? loaded_rotation_
                   : static_cast<uint32_t>(ClampedMegabytes(size_->text())) * kMegabyte;
  }
  const uint8_t operation = operation_log_->isChecked() ? 1 : 0;
  const uint8_t attack = attack_log_->isChecked() ? 1 : 0;
  const uint8_t access = access_log_->isChecked() ? 1 : 0;
  with_config([&](SiteConfig& c) {
    c.log_rotation = rotation;
    c.system_log_enable = operation;
    c.attack_log_enable = attack;
    c.access_log_enable = access;
  });
  SetChanged(false);
  // After the switches, so that switching the operation log off writes
  // nothing.
  write_operation_entry("LogOptions");
  set_modified(1);
  ShowPaths();
  loaded_rotation_ = rotation;
  size_edited_ = false;
  emit Applied();
  return true;
}

}  // namespace bastivo
