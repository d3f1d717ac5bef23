/*
 * Builds the form of a log search for one kind of log, checks what was entered and turns a filter
 * into a readable line. The constructor creates just the fields that kind has and fills them from
 * the last filter; fields left null are how the later methods know a condition does not apply. OK
 * runs accept(), which gathers the fields into a fresh LogFilter and either hands a bad one to
 * Refuse, leaving the dialog open, or stores it in filter_ and closes. Times travel as numeric
 * keys, with 0 meaning no limit.
 */
#include "console/logview/log_search_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/base/message_box.h"
#include "console/logview/logview_texts.h"
#include "control/rule_edits.h"

namespace bastivo {

namespace {

constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

// The reasons the engine writes that name no single rule, for the rule box;
// the basic rules follow as BASIC:<name>.
constexpr const char* kReasons[] = {"METHOD",      "BUFFER_LIMIT", "FILE_TYPE",   "BASIC",       "DOS_PROTECT",
                                    "BAD_REQUEST", "AUTH_FAILED",  "BAD_FILENAME"};

// Writes date and time as one 14-digit number, so that comparing keys compares times: 2024-03-05
// 14:07:09 becomes 20240305140709. An invalid date gives empty text and therefore 0, the value for
// no limit.
int64_t KeyOf(const QDateTime& when) {
  return when.toString(QStringLiteral("yyyyMMddHHmmss")).toLongLong();
}

// Reverses KeyOf. The key needs its 14 digits: 0 would give an invalid date, so callers test for 0
// first.
QDateTime DateTimeOf(int64_t key) {
  return QDateTime::fromString(QString::number(key), QStringLiteral("yyyyMMddHHmmss"));
}


QString Text(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* NewEdit(const char* name, QWidget* parent, const QString& hint = QString()) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setPlaceholderText(hint);
  edit->setClearButtonEnabled(true);
  return edit;
}

QComboBox* NewChoice(const char* name, QWidget* parent, const QStringList& items, const QString& hint) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  // Typed text remains a value of its own and is not added to the list. The blank entry put in
  // first lets the user go back to no condition.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItem(QString());
  box->addItems(items);
  box->lineEdit()->setPlaceholderText(hint);
  return box;
}

}  // namespace

CLogSearchDialog::CLogSearchDialog(LogKind kind, const LogFilter& last, bool all_files, QWidget* parent)
    : QDialog(parent), kind_(kind), filter_(last) {
  setObjectName(QStringLiteral("log_search_dialog"));
  setWindowTitle(MessageCatalog::Text(kTextSearchTitle));
  const bool request_log = kind != LogKind::Operation;

  auto* group = new QGroupBox(MessageCatalog::Text(kTextSearchGroup), this);
  group->setObjectName(QStringLiteral("search_group"));
  auto* form = new QFormLayout(group);
  if (request_log) {
    address_ = NewEdit("search_address", group, MessageCatalog::Text(kTextSearchAddressHint));
    static const QRegularExpression address_characters(QStringLiteral("[0-9./]*"));
    address_->setValidator(new QRegularExpressionValidator(address_characters, address_));
    address_->setText(QString::fromStdString(log_address_text(last)));
    form->addRow(MessageCatalog::Text(kTextSearchAddress), address_);
  }
  // A time end applies only while its box is ticked.
  const QDateTime now = QDateTime::currentDateTime();
  auto time_row = [&](const char* name, int label, int64_t key, const QDateTime& otherwise, QCheckBox*& check,
                      QDateTimeEdit*& edit) {
    check = new QCheckBox(MessageCatalog::Text(LogviewText(label)), group);
    check->setObjectName(QString::fromLatin1(name) + QStringLiteral("_check"));
    // Without an earlier limit the editor still gets a useful start value, today at 00:00:00 for
    // the lower end and 23:59:59 for the upper, but it stays disabled and accept() ignores it.
    edit = new QDateTimeEdit(key != 0 ? DateTimeOf(key) : otherwise, group);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    edit->setCalendarPopup(true);
    check->setChecked(key != 0);
    // Set by hand because the box is connected to the editor further down, and toggled reports
    // later changes, not the state the box starts with.
    edit->setEnabled(key != 0);
    connect(check, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    form->addRow(check, edit);
  };
  time_row("search_from", kTextSearchFrom, last.from, QDateTime(now.date(), QTime(0, 0)), from_check_, from_);
  time_row("search_to", kTextSearchTo, last.to, QDateTime(now.date(), QTime(23, 59, 59)), to_check_, to_);
  if (request_log) {
    QStringList methods;
    for (const RuleRow& rule : rule_rows(RuleList::Methods)) methods << Text(rule.name);
    method_ = NewChoice("search_method", group, methods, QString());
    method_->setCurrentText(Text(last.method));
    form->addRow(MessageCatalog::Text(kTextSearchMethod), method_);
    status_ = NewEdit("search_status", group, MessageCatalog::Text(kTextSearchStatusHint));
    status_->setMaxLength(3);
    status_->setText(Text(last.status));
    form->addRow(MessageCatalog::Text(kTextSearchStatus), status_);
  }
  text_ = NewEdit("search_text", group);
  text_->setText(Text(last.text));
  form->addRow(MessageCatalog::Text(request_log ? kTextSearchUrl : kTextSearchText), text_);
  // Other kinds leave rule_ and reason_ null, and accept() then leaves both conditions empty.
  if (kind == LogKind::Attack) {
    QStringList reasons;
    for (const char* reason : kReasons) reasons << QString::fromLatin1(reason);
    // A basic rule named sqli_union is offered as BASIC:sqli_union, next to the plain BASIC above.
    for (const RuleRow& rule : rule_rows(RuleList::Basic)) reasons << QStringLiteral("BASIC:") + Text(rule.name);
    rule_ = NewChoice("search_rule", group, reasons, MessageCatalog::Text(kTextSearchRuleHint));
    rule_->setCurrentText(Text(last.rule));
    form->addRow(MessageCatalog::Text(kTextSearchRule), rule_);
    reason_ = NewEdit("search_reason", group);
    reason_->setText(Text(last.reason));
    form->addRow(MessageCatalog::Text(kTextSearchReason), reason_);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  if (request_log) {
    all_files_ = new QCheckBox(MessageCatalog::Text(kTextSearchAllFiles), this);
    all_files_->setObjectName(QStringLiteral("search_all_files"));
    all_files_->setChecked(all_files);
    layout->addWidget(all_files_);
  }
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(MessageCatalog::Text(kTextSearchOk), QDialogButtonBox::AcceptRole);
  ok_->setObjectName(QStringLiteral("ok_button"));
  ok_->setDefault(true);
  QPushButton* cancel = buttons->addButton(MessageCatalog::Text(kTextCancel), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel_button"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CLogSearchDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CLogSearchDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(qMax(minimumSizeHint().width(), 460));
}

// The operation log has no such box, so the answer for it is false whatever the caller passed as
// all_files.
bool CLogSearchDialog::AllFiles() const { return all_files_ != nullptr && all_files_->isChecked(); }

// Explains the problem and puts the user back at the field that caused it. The dialog stays open
// because accept() returns right after this call without reaching QDialog::accept(). The text is
// selected for retyping in line edits; a date editor just gets the focus.
void CLogSearchDialog::Refuse(int text, QWidget* field) {
  MessageBoxes::Show(this, BoxIcon::Error, QString::fromLatin1(kApplicationName), MessageCatalog::Text(LogviewText(text)));
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

void CLogSearchDialog::accept() {
  // Collected apart from filter_, so that a refusal halfway leaves the conditions accepted earlier
  // untouched.
  LogFilter filter;
  if (address_ != nullptr && !address_->text().trimmed().isEmpty()) {
    filter.has_address =
        parse_log_address(address_->text().trimmed().toStdString(), filter.address, filter.prefix);
    if (!filter.has_address) return Refuse(kTextBadSearchAddress, address_);
  }
  if (from_check_->isChecked()) filter.from = KeyOf(from_->dateTime());
  if (to_check_->isChecked()) filter.to = KeyOf(to_->dateTime());
  // Compared only when both ends are set. From 20240306000000 to 20240305235959 is refused; two
  // equal ends pass and cover that one second.
  if (filter.from != 0 && filter.to != 0 && filter.from > filter.to) return Refuse(kTextBadSearchTimes, from_);
  if (method_ != nullptr) filter.method = method_->currentText().trimmed().toStdString();
  if (status_ != nullptr && !status_->text().isEmpty()) {
    filter.status = status_->text().toStdString();
    if (!valid_status_pattern(filter.status)) return Refuse(kTextBadSearchStatus, status_);
  }
  // Taken as typed, as is the reason below: spaces at either end are part of what is searched for.
  // Method and rule are trimmed.
  filter.text = text_->text().toStdString();
  if (rule_ != nullptr) filter.rule = rule_->currentText().trimmed().toStdString();
  if (reason_ != nullptr) filter.reason = reason_->text().toStdString();
  // Stored before the base class closes the dialog, so that whoever reacts to the accepted signal
  // already finds the new conditions in Filter().
  filter_ = std::move(filter);
  QDialog::accept();
}

QString DescribeFilter(LogKind kind, const LogFilter& filter) {
  QStringList parts;
  auto add = [&parts](int label, const QString& value) {
    // Lets the calls below pass each text condition without asking whether it is set. The times
    // need their own test, since their unset value is the number 0 and not an empty string.
    if (value.isEmpty()) return;
    QString name = MessageCatalog::Text(LogviewText(label));
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    parts << name + QStringLiteral(" ") + value;
  };
  add(kTextSearchAddress, QString::fromStdString(log_address_text(filter)));
  if (filter.from != 0) add(kTextSearchFrom, DateTimeOf(filter.from).toString(QString::fromLatin1(kTimeFormat)));
  if (filter.to != 0) add(kTextSearchTo, DateTimeOf(filter.to).toString(QString::fromLatin1(kTimeFormat)));
  add(kTextSearchMethod, Text(filter.method));
  add(kTextSearchStatus, Text(filter.status));
  add(kind == LogKind::Operation ? kTextSearchText : kTextSearchUrl, Text(filter.text));
  add(kTextSearchRule, Text(filter.rule));
  add(kTextSearchReason, Text(filter.reason));
  return parts.join(QStringLiteral("; "));
}

}  // namespace bastivo
