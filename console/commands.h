// The console's command identifiers, shared by the menu bar, the toolbar,
// the tray menu and the InfoBar menu, and the layout of menu bar and toolbar.
#pragma once

#include <array>
#include <cstddef>

#include "console/console_texts.h"

namespace bastivo {

enum CommandId : int {
  kCmdExit = 32771,
  kCmdInfoBasicSetting = 32772,
  kCmdInfoAdvancedSetting = 32773,
  kCmdInfoSecurityRules = 32776,
  kCmdInfoSystemLog = 32779,
  kCmdWebSite = 32780,
  kCmdAbout = 32781,
  kCmdSave = 32782,
  kCmdNew = 32783,
  kCmdEdit = 32784,
  kCmdDelete = 32785,
  kCmdSearch = 32786,
  kCmdWizard = 32787,
  kCmdFirstPage = 32788,
  kCmdNextPage = 32789,
  kCmdPreviousPage = 32790,
  kCmdLastPage = 32791,
  kCmdItemsPerPage = 32792,
  kCmdShowConsole = 32795,
  kCmdStart = 32796,
  kCmdStop = 32797,
  kCmdRefresh = 32798,
};

// A separator in the layouts below.
inline constexpr int kSeparator = 0;

// The configuration wizard's command, its toolbar button and its menu "工具"
// (the command's handler is CMainDialog::RunWizard).
inline constexpr bool kWizardAvailable = true;

struct MenuLayout {
  const char* title;
  std::array<int, 8> entries;  // command ids and separators, 0-padded
  std::size_t count;
};

// The five pop-ups of the menu bar, in order.
inline constexpr MenuLayout kMenuBar[] = {
    {kMenuSite, {kCmdStart, kCmdStop, kSeparator, kCmdSave, kSeparator, kCmdExit}, 6},
    {kMenuOperation, {kCmdNew, kCmdEdit, kCmdDelete, kSeparator, kCmdSearch}, 5},
    {kMenuView,
     {kCmdRefresh, kSeparator, kCmdFirstPage, kCmdPreviousPage, kCmdNextPage, kCmdLastPage, kSeparator,
      kCmdItemsPerPage},
     8},
    {kMenuTools, {kCmdWizard}, 1},
    {kMenuHelp, {kCmdWebSite, kSeparator, kCmdAbout}, 3},
};

// The toolbar's buttons, in order.
inline constexpr int kToolBar[] = {
    kCmdStart,     kCmdStop,         kSeparator,   kCmdSave,     kSeparator,       kCmdNew,    kCmdEdit,
    kCmdDelete,    kSeparator,       kCmdSearch,   kSeparator,   kCmdWizard,       kSeparator, kCmdRefresh,
    kCmdFirstPage, kCmdPreviousPage, kCmdNextPage, kCmdLastPage, kSeparator,       kCmdItemsPerPage, kSeparator,
    kCmdAbout,
};

// Each command's short name: its icon is ":/icons/<name>.svg" and its action's
// object name "command_<name>".
struct CommandName {
  int id;
  const char* name;
};

inline constexpr CommandName kCommandNames[] = {
    {kCmdStart, "start"},          {kCmdStop, "stop"},
    {kCmdSave, "save"},            {kCmdExit, "exit"},
    {kCmdNew, "new"},              {kCmdEdit, "edit"},
    {kCmdDelete, "delete"},        {kCmdSearch, "search"},
    {kCmdFirstPage, "first"},      {kCmdPreviousPage, "previous"},
    {kCmdNextPage, "next"},        {kCmdLastPage, "last"},
    {kCmdItemsPerPage, "items_per_page"}, {kCmdRefresh, "refresh"},
    {kCmdWizard, "wizard"},        {kCmdWebSite, "web_site"},
    {kCmdAbout, "about"},
};

}  // namespace bastivo
