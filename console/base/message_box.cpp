#include "console/base/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVector>
#include <utility>

#include "console/base/message_catalog.h"

namespace bastivo {

namespace {

// What a title bar needs beside its title: the window icon and the
// minimise, maximise and close buttons.
constexpr int kTitleBarRoom = 140;

// The boxes' buttons speak the console's language, not Qt's English.
enum BoxButtonText {
  kButtonOk,
  kButtonYes,
  kButtonNo,
  kButtonApply,
  kButtonDiscardEdits,
  kButtonSave,
  kButtonDontSave,
  kButtonCancel,
  kBoxButtonTextCount
};
constexpr CatalogText kBoxButtonTexts[kBoxButtonTextCount] = {
    {"", "OK", "确定"},
    {"", "&Yes", "是(&Y)"},
    {"", "&No", "否(&N)"},
    {"", "&Apply", "应用(&A)"},
    {"", "&Discard", "放弃修改(&D)"},
    {"", "&Save", "保存(&S)"},
    {"", "Do&n't Save", "不保存(&N)"},
    {"", "Cancel", "取消"},
};
constexpr const auto& catalog_table(BoxButtonText) { return kBoxButtonTexts; }

struct Handlers {
  MessageBoxes::BoxHandler box;
  MessageBoxes::DialogHandler dialog;
  MessageBoxes::MenuHandler menu;
  MessageBoxes::BeepHandler beep;
};

Handlers& handlers() {
  static Handlers installed;
  return installed;
}

// The boxes, dialogs and menus now open, innermost last; null for a call a
// handler answers.
QVector<QPointer<QWidget>>& open_calls() {
  static QVector<QPointer<QWidget>> open;
  return open;
}

// Counts one open call for as long as it lives.
class OpenCall {
 public:
  explicit OpenCall(QWidget* widget) { open_calls().push_back(widget); }
  ~OpenCall() { open_calls().pop_back(); }
  OpenCall(const OpenCall&) = delete;
  OpenCall& operator=(const OpenCall&) = delete;
};

QMessageBox::Icon qt_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

int TitleFitWidth(const QWidget* window) {
  return window->fontMetrics().horizontalAdvance(window->windowTitle()) + kTitleBarRoom;
}

BoxAnswer MessageBoxes::Show(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                             BoxButtons buttons) {
  if (handlers().box) {
    OpenCall open(nullptr);
    return handlers().box(BoxCall{icon, caption, text, buttons});
  }
  QMessageBox::StandardButtons shown_buttons = QMessageBox::Ok;
  if (buttons == BoxButtons::YesNo) shown_buttons = QMessageBox::Yes | QMessageBox::No;
  if (buttons == BoxButtons::ApplyDiscardCancel) {
    shown_buttons = QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel;
  }
  if (buttons == BoxButtons::SaveDiscardCancel) shown_buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
  QMessageBox box(qt_icon(icon), caption, text, shown_buttons, parent);
  // A short text makes a box too narrow for its caption ("错误信息" came
  // out as "错... 息").
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(TitleFitWidth(&box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                  0, 1, grid->columnCount());
  }
  // Each button with its text and the answer it gives.
  struct Button {
    QMessageBox::StandardButton button;
    BoxButtonText text;
    BoxAnswer answer;
  };
  const Button known[] = {
      {QMessageBox::Ok, kButtonOk, BoxAnswer::Ok},
      {QMessageBox::Yes, kButtonYes, BoxAnswer::Yes},
      {QMessageBox::No, kButtonNo, BoxAnswer::No},
      {QMessageBox::Apply, kButtonApply, BoxAnswer::Apply},
      {QMessageBox::Save, kButtonSave, BoxAnswer::Save},
      {QMessageBox::Discard, buttons == BoxButtons::SaveDiscardCancel ? kButtonDontSave : kButtonDiscardEdits,
       BoxAnswer::Discard},
      {QMessageBox::Cancel, kButtonCancel, BoxAnswer::Cancel},
  };
  for (const Button& b : known) {
    if (QAbstractButton* shown = box.button(b.button)) shown->setText(MessageCatalog::Text(b.text));
  }
  if (box.button(QMessageBox::Cancel)) box.setEscapeButton(QMessageBox::Cancel);
  OpenCall open(&box);
  box.exec();
  const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
  for (const Button& b : known) {
    if (b.button == clicked) return b.answer;
  }
  // Closed without a button (Escape, the window's close): No or Cancel.
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
}

int MessageBoxes::Exec(QDialog* dialog) {
  OpenCall open(handlers().dialog ? nullptr : dialog);
  if (handlers().dialog) return handlers().dialog(dialog);
  return dialog->exec();
}

QAction* MessageBoxes::ExecMenu(QMenu* menu, const QPoint& global_position) {
  OpenCall open(handlers().menu ? nullptr : menu);
  if (handlers().menu) return handlers().menu(menu);
  return menu->exec(global_position);
}

void MessageBoxes::Beep() {
  if (handlers().beep) {
    handlers().beep();
    return;
  }
  QApplication::beep();
}

int MessageBoxes::OpenCount() { return int(open_calls().size()); }

void MessageBoxes::DismissAll() {
  // A box closed this way answers as its Escape would: No, Cancel, nothing
  // chosen.
  const QVector<QPointer<QWidget>> open = open_calls();
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (auto* dialog = qobject_cast<QDialog*>(it->data())) {
      dialog->reject();
    } else if (QWidget* widget = it->data()) {
      widget->close();
    }
  }
}

void MessageBoxes::SetBoxHandler(BoxHandler handler) { handlers().box = std::move(handler); }
void MessageBoxes::SetDialogHandler(DialogHandler handler) { handlers().dialog = std::move(handler); }
void MessageBoxes::SetMenuHandler(MenuHandler handler) { handlers().menu = std::move(handler); }
void MessageBoxes::SetBeepHandler(BeepHandler handler) { handlers().beep = std::move(handler); }

}  // namespace bastivo
