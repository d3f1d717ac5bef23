// bastivo: the console that holds the firewall's engine.
#include "console/console_app.h"
#include "console/main_dialog.h"

int main(int argc, char** argv) {
  return bastivo::RunConsole(argc, argv, bastivo::MainWindowFactory<bastivo::CMainDialog>());
}
