// The console's commands: one row each (id, name, icon, menu entry, tool
// tip, shortcut) that the menu bar, the toolbar, the tray menu, the title
// strip's menu and the pages all read, and the layouts of those menus.
#pragma once

#include <array>
#include <cstddef>

#include "console/base/message_catalog.h"

namespace bastivo {

// The command identifiers, shared by every menu and the toolbar; a page
// hands one to the main window to run (its context menu's choice).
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

// The lowest and highest id, for tables indexed by id.
inline constexpr int kFirstCommand = kCmdExit;
inline constexpr int kLastCommand = kCmdRefresh;

struct Command {
  CommandId id;
  // Names the command's action ("command_<name>") for tests and the screen
  // reader; null for the entries of the title strip's and the tray's menus,
  // which have no action of their own.
  const char* name;
  // The icon in the console's resources, or null.
  const char* icon;
  // The menu entry, its mnemonic after '&'. The web site's entry and tool
  // tip take the maker's host for %1.
  CatalogText entry;
  // The toolbar button's tool tip; an empty text when the command has no
  // button.
  CatalogText tool_tip;
  // A key sequence in Qt's portable form ("Ctrl+S"), or empty.
  const char* shortcut;
};

inline constexpr Command kCommands[] = {
    {kCmdStart, "start", ":/icons/start.svg", {"", "Sta&rt", "启动(&R)"},
     {"", "Start the Bastivo firewall service", "启动Quillon防火墙服务"}, ""},
    {kCmdStop, "stop", ":/icons/stop.svg", {"", "S&top", "停止(&T)"},
     {"", "Stop the Bastivo firewall service", "停止Quillon防火墙服务"}, ""},
    {kCmdSave, "save", ":/icons/save.svg", {"", "&Save", "保存(&S)"},
     {"", "Save the current configuration", "保存当前配置"}, "Ctrl+S"},
    {kCmdExit, "exit", ":/icons/exit.svg", {"", "E&xit", "退出(&X)"},
     {"", "Exit the Bastivo Web Application Firewall", "退出Quillon应用防火墙"}, ""},
    {kCmdNew, "new", ":/icons/new.svg", {"", "&New", "新建(&N)"}, {"", "New", "新建"}, ""},
    {kCmdEdit, "edit", ":/icons/edit.svg", {"", "&Edit", "编辑(&E)"}, {"", "Edit", "编辑"}, ""},
    {kCmdDelete, "delete", ":/icons/delete.svg", {"", "&Delete", "删除(&D)"}, {"", "Delete", "删除"}, ""},
    {kCmdSearch, "search", ":/icons/search.svg", {"", "&Search", "搜索(&S)"}, {"", "Search", "搜索"}, ""},
    {kCmdFirstPage, "first", ":/icons/first.svg", {"", "&First Page", "第一页(&F)"},
     {"", "Go to the first page", "跳转到第一页"}, ""},
    {kCmdPreviousPage, "previous", ":/icons/previous.svg", {"", "&Previous Page", "前一页(&P)"},
     {"", "Go to the previous page", "跳转到前一页"}, ""},
    {kCmdNextPage, "next", ":/icons/next.svg", {"", "&Next Page", "后一页(&N)"},
     {"", "Go to the next page", "跳转到后一页"}, ""},
    {kCmdLastPage, "last", ":/icons/last.svg", {"", "&Last Page", "最后一页(&L)"},
     {"", "Go to the last page", "跳转到最后一页"}, ""},
    {kCmdItemsPerPage, "items_per_page", ":/icons/items_per_page.svg", {"", "&Configure", "配置(&C)"},
     {"", "Configure the number of items shown per page", "配置每页显示的条目数量"}, ""},
    // Reads the log page shown again; enabled on the log pages.
    {kCmdRefresh, "refresh", ":/icons/refresh.svg", {"", "&Refresh", "刷新(&R)"},
     {"", "Read the log again (F5)", "重新读取日志 (F5)"}, "F5"},
    {kCmdWizard, "wizard", ":/icons/wizard.svg", {"", "&Wizard", "向导(&W)"},
     {"", "Configuration wizard", "配置向导"}, ""},
    {kCmdWebSite, "web_site", ":/icons/web_site.svg", {"", "&%1", "&%1"}, {"", "Visit %1", "访问 %1"}, ""},
    {kCmdAbout, "about", ":/icons/about.svg", {"", "&About", "关于(&A)"},
     {"", "Show the copyright and version information", "显示版权和版本信息"}, ""},
    {kCmdInfoBasicSetting, nullptr, nullptr, {"", "&Basic Setting", "基本设置(&B)"}, {"", "", ""}, ""},
    {kCmdInfoAdvancedSetting, nullptr, nullptr, {"", "&Advanced Setting", "高级设置(&A)"}, {"", "", ""}, ""},
    {kCmdInfoSecurityRules, nullptr, nullptr, {"", "Security &Rules", "安全规则(&R)"}, {"", "", ""}, ""},
    {kCmdInfoSystemLog, nullptr, nullptr, {"", "System &Log", "系统日志(&L)"}, {"", "", ""}, ""},
    {kCmdShowConsole, nullptr, nullptr, {"", "&Show the Bastivo Console", "显示Quillon界面(&S)"}, {"", "", ""}, ""},
};

// The row of a command id, or null for a number that is no command.
constexpr const Command* find_command(int id) {
  for (const Command& row : kCommands) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// A separator in the layouts below.
inline constexpr int kSeparator = 0;

// A menu or bar: its entries in order, command ids and separators.
struct MenuLayout {
  CatalogText title;
  std::array<int, 8> entries;  // 0-padded
  std::size_t count;
};

// The five pop-ups of the menu bar, in order, each with its mnemonic.
inline constexpr MenuLayout kMenuBar[] = {
    {{"", "&Site", "站点(&S)"}, {kCmdStart, kCmdStop, kSeparator, kCmdSave, kSeparator, kCmdExit}, 6},
    {{"", "&Operation", "操作(&O)"}, {kCmdNew, kCmdEdit, kCmdDelete, kSeparator, kCmdSearch}, 5},
    {{"", "&View", "视图(&V)"},
     {kCmdRefresh, kSeparator, kCmdFirstPage, kCmdPreviousPage, kCmdNextPage, kCmdLastPage, kSeparator,
      kCmdItemsPerPage},
     8},
    {{"", "&Tools", "工具(&T)"}, {kCmdWizard}, 1},
    {{"", "&Help", "帮助(&H)"}, {kCmdWebSite, kSeparator, kCmdAbout}, 3},
};

// The toolbar's buttons, in order.
inline constexpr int kToolBar[] = {
    kCmdStart,        kCmdStop,     kSeparator,   kCmdSave,     kSeparator,       kCmdNew,    kCmdEdit,
    kCmdDelete,       kSeparator,   kCmdSearch,   kSeparator,   kCmdWizard,       kSeparator, kCmdRefresh,
    kCmdFirstPage,    kCmdPreviousPage, kCmdNextPage, kCmdLastPage, kSeparator, kCmdItemsPerPage, kSeparator,
    kCmdAbout,
};

// The tray icon's menu.
inline constexpr int kTrayMenu[] = {kCmdAbout, kSeparator, kCmdShowConsole, kSeparator, kCmdExit};

// The title strip's navigation menu.
inline constexpr int kInfoBarMenu[] = {kCmdInfoBasicSetting, kCmdInfoAdvancedSetting, kCmdInfoSecurityRules,
                                       kCmdInfoSystemLog};

namespace command_checks {

constexpr bool ids_unique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    if (kCommands[i].id < kFirstCommand || kCommands[i].id > kLastCommand) return false;
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
      if (kCommands[i].id == kCommands[j].id) return false;
    }
  }
  return true;
}

// By id, not through find_command: a comparison of addresses is no
// constant expression under the sanitizers.
constexpr bool has_row(int id) {
  for (const Command& row : kCommands) {
    if (row.id == id) return true;
  }
  return false;
}

template <std::size_t N>
constexpr bool rows_for(const int (&entries)[N]) {
  for (int id : entries) {
    if (id != kSeparator && !has_row(id)) return false;
  }
  return true;
}

constexpr bool menu_bar_rows() {
  for (const MenuLayout& menu : kMenuBar) {
    for (std::size_t i = 0; i < menu.count; ++i) {
      if (menu.entries[i] != kSeparator && !has_row(menu.entries[i])) return false;
    }
  }
  return true;
}

}  // namespace command_checks

static_assert(command_checks::ids_unique(), "two rows of kCommands share an id");
static_assert(command_checks::menu_bar_rows() && command_checks::rows_for(kToolBar) &&
                  command_checks::rows_for(kTrayMenu) && command_checks::rows_for(kInfoBarMenu),
              "a menu names a command without a row");

}  // namespace bastivo
