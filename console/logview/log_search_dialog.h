// The search dialog of a log page: the conditions a record must meet, the
// ones the log has (address, time range, method, response code, URL; for
// the attack log the rule and the reason; for the operation log the text),
// and whether every file of the log is searched. It opens with the last
// search's conditions and stays open, saying what is wrong, until they can
// be used.
#pragma once

#include <QDialog>

#include "control/log_reader.h"
#include "control/log_search.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;

namespace bastivo {

class CLogSearchDialog : public QDialog {
  Q_OBJECT

 public:
  CLogSearchDialog(LogKind kind, const LogFilter& last, bool all_files, QWidget* parent = nullptr);

  // The conditions accepted with OK.
  const LogFilter& Filter() const { return filter_; }
  bool AllFiles() const;

  void accept() override;

  // The fields, for tests; those the log does not have are null.
  QLineEdit* AddressEdit() const { return address_; }
  QCheckBox* FromCheck() const { return from_check_; }
  QDateTimeEdit* FromEdit() const { return from_; }
  QCheckBox* ToCheck() const { return to_check_; }
  QDateTimeEdit* ToEdit() const { return to_; }
  QComboBox* MethodBox() const { return method_; }
  QLineEdit* StatusEdit() const { return status_; }
  QLineEdit* TextEdit() const { return text_; }
  QComboBox* RuleBox() const { return rule_; }
  QLineEdit* ReasonEdit() const { return reason_; }
  QCheckBox* AllFilesCheck() const { return all_files_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  void Refuse(int text, QWidget* field);

  LogKind kind_;
  LogFilter filter_;
  QLineEdit* address_ = nullptr;
  QCheckBox* from_check_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QCheckBox* to_check_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QComboBox* method_ = nullptr;
  QLineEdit* status_ = nullptr;
  QLineEdit* text_ = nullptr;
  QComboBox* rule_ = nullptr;
  QLineEdit* reason_ = nullptr;
  QCheckBox* all_files_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// The conditions of a filter as a line for people, each as the dialog's
// label and its value ("IP地址: 10.0.0.0/24; 响应码: 4xx"); empty when there
// is none.
QString DescribeFilter(LogKind kind, const LogFilter& filter);

}  // namespace bastivo
