// The one seam through which the console raises every message box, modal
// dialog and pop-up menu. The console calls these; tests install handlers
// that record what would be shown and answer it, so that nothing modal ever
// blocks a test.
#pragma once

#include <QString>
#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace bastivo {

// The name used as the caption of boxes that name no caption of their own.
inline constexpr char kApplicationName[] = "Bastivo";

enum class BoxIcon { None, Information, Warning, Error };
enum class BoxButtons {
  Ok,
  YesNo,
  // Edits not yet in force: apply them, discard them, or stay.
  ApplyDiscardCancel,
  // Changes not yet saved: save them, leave them unsaved, or stay.
  SaveDiscardCancel,
};
// Escape answers No, Cancel, or Ok where that is the only button.
enum class BoxAnswer { Ok, Yes, No, Apply, Save, Discard, Cancel };

struct BoxCall {
  BoxIcon icon = BoxIcon::None;
  QString caption;
  QString text;
  BoxButtons buttons = BoxButtons::Ok;
};

// The smallest width at which a window's title is not cut by the window
// manager, which draws the window icon and three buttons beside it.
int TitleFitWidth(const QWidget* window);

class MessageBoxes {
 public:
  // A modal message box. Without a handler it is a QMessageBox with the
  // icon, caption, text and buttons given.
  static BoxAnswer Show(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                        BoxButtons buttons = BoxButtons::Ok);
  // Runs a modal dialog (the file type dialog, the items-per-page dialog,
  // the wizard, the About box) and returns its result code.
  static int Exec(QDialog* dialog);
  // Opens a pop-up menu at a global position and returns the chosen action,
  // or null when it was dismissed.
  static QAction* ExecMenu(QMenu* menu, const QPoint& global_position);
  static void Beep();

  // How many of the calls above are still open (their own event loops run
  // inside the caller), and a way to close them all: nothing that owns one
  // may be destroyed until it has returned.
  static int OpenCount();
  static void DismissAll();

  using BoxHandler = std::function<BoxAnswer(const BoxCall&)>;
  using DialogHandler = std::function<int(QDialog*)>;
  using MenuHandler = std::function<QAction*(QMenu*)>;
  using BeepHandler = std::function<void()>;
  // While a handler is installed, the console's calls go to it instead of
  // the screen. An empty function removes the handler.
  static void SetBoxHandler(BoxHandler handler);
  static void SetDialogHandler(DialogHandler handler);
  static void SetMenuHandler(MenuHandler handler);
  static void SetBeepHandler(BeepHandler handler);
};

}  // namespace bastivo
