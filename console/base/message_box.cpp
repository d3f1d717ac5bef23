#include "console/base/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>

namespace bastivo {

namespace {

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

BoxAnswer MessageBoxes::Show(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                             BoxButtons buttons) {
  if (handlers().box) return handlers().box(BoxCall{icon, caption, text, buttons});
  QMessageBox box(qt_icon(icon), caption, text,
                  buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  const int answer = box.exec();
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return answer == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

int MessageBoxes::Exec(QDialog* dialog) {
  if (handlers().dialog) return handlers().dialog(dialog);
  return dialog->exec();
}

QAction* MessageBoxes::ExecMenu(QMenu* menu, const QPoint& global_position) {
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

void MessageBoxes::SetBoxHandler(BoxHandler handler) { handlers().box = std::move(handler); }
void MessageBoxes::SetDialogHandler(DialogHandler handler) { handlers().dialog = std::move(handler); }
void MessageBoxes::SetMenuHandler(MenuHandler handler) { handlers().menu = std::move(handler); }
void MessageBoxes::SetBeepHandler(BeepHandler handler) { handlers().beep = std::move(handler); }

}  // namespace bastivo
