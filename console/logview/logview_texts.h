// Texts of the log viewers: column headers, the items-per-page dialog and
// its messages, the file choice, the paging status, the context menu, the
// search dialog and the search's progress, each with its English twin.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

enum LogviewText : int {
  kTextColumnNumber,
  kTextColumnAddress,
  kTextColumnDate,
  kTextColumnTime,
  kTextColumnMethod,
  kTextColumnUrl,
  kTextColumnProtocol,
  kTextColumnStatus,
  kTextColumnReason,
  kTextColumnType,
  kTextColumnOperation,
  kTextColumnSiteName,
  kTextItemsGroup,
  kTextItemsLabel,
  kTextOk,
  kTextCancel,
  kTextBadItemsPerPage,
  kTextNoItemsPerPage,
  kTextTooManyItemsPerPage,

  kTextRefreshEntry,
  kTextRefreshToolTip,
  kTextLogFileLabel,
  kTextLogFileEntry,
  kTextNewestLogFileEntry,
  kTextPaging,
  kTextRecordCount,
  kTextFoundCount,
  kTextAccessLogOff,
  kTextNoRecords,
  kTextNoResults,
  kTextCopy,
  kTextCopyAll,

  kTextSearchTitle,
  kTextSearchGroup,
  kTextSearchAddress,
  kTextSearchAddressHint,
  kTextSearchFrom,
  kTextSearchTo,
  kTextSearchMethod,
  kTextSearchStatus,
  kTextSearchStatusHint,
  kTextSearchUrl,
  kTextSearchRule,
  kTextSearchRuleHint,
  kTextSearchReason,
  kTextSearchText,
  kTextSearchAllFiles,
  kTextSearchOk,
  kTextBadSearchAddress,
  kTextBadSearchStatus,
  kTextBadSearchTimes,

  kTextSearching,
  kTextSearchDone,
  kTextSearchStopped,
  kTextSearchUnreadable,
  kTextSearchConditions,
  kTextStopSearch,
  kTextBackToLog,
  kLogviewTextCount,
};

inline constexpr CatalogText kLogviewTexts[kLogviewTextCount] = {
    {"", "#", "#"},
    {"", "IP Address", "IP地址"},
    {"", "Date", "日期"},
    {"", "Time", "时间"},
    {"", "Methods", "请求方法"},
    {"", "URL", "URL字符串"},
    {"", "Protocol", "协议"},
    {"", "Response Code", "响应码"},
    {"", "Deny Reason", "拒绝原因"},
    {"", "Type", "类型"},
    {"", "Operation", "操作"},
    {"", "Site Name", "站点名称"},
    {"", "Item numbers per page", "每页条目数量属性"},
    {"", "Item numbers:", "条目数量:"},
    {"", "OK", "确定"},
    {"", "Cancel", "取消"},
    {"", "The item numbers of each page is error!", "每页显示的最大用户数量设置错误!"},
    {"", "Please enter the number of items per page!", "请输入每页显示的条目数量!"},
    // %1: the largest number accepted.
    {"", "The number of items per page cannot be more than %1!", "每页显示的条目数量不能超过 %1!"},

    // The refresh command's menu entry and tool tip.
    {"", "Refresh", "刷新"},
    {"", "Read the log again (F5)", "重新读取日志 (F5)"},
    {"", "Log file:", "日志文件:"},
    // %1 the file's name, %2 its size.
    {"", "%1 (%2)", "%1 (%2)"},
    {"", "%1 (%2, newest)", "%1 (%2, 最新)"},
    // The status bar: %1 the page shown, %2 the pages.
    {"", "Page %1 of %2", "第 %1 页 / 共 %2 页"},
    {"", "%1 records", "共 %1 条记录"},
    {"", "%1 records found", "找到 %1 条记录"},
    {"", "The access log is off: the firewall does not record the requests it lets through. Switch it on under "
         "Log Options.",
     "访问日志已关闭: 防火墙不记录它放行的请求。请在“日志选项”中打开访问日志。"},
    {"", "No records", "没有记录"},
    {"", "No records match the search", "没有符合条件的记录"},
    {"", "Copy", "复制"},
    // Every row of the page shown.
    {"", "Copy All", "全部复制"},

    {"", "Bastivo - Search the Log", "Bastivo - 搜索日志"},
    {"", "Search conditions", "搜索条件"},
    {"", "IP address:", "IP地址:"},
    {"", "such as 10.0.0.1, 10.0.0.0/24 or 2001:db8::/64", "如 10.0.0.1、10.0.0.0/24 或 2001:db8::/64"},
    {"", "From:", "开始时间:"},
    {"", "To:", "结束时间:"},
    {"", "Method:", "请求方法:"},
    {"", "Response code:", "响应码:"},
    {"", "such as 403 or 4xx", "如 403 或 4xx"},
    {"", "URL contains:", "URL包含:"},
    {"", "Rule:", "规则:"},
    {"", "such as BASIC:sqli_union or FILE_TYPE", "如 BASIC:sqli_union 或 FILE_TYPE"},
    {"", "Deny reason contains:", "拒绝原因包含:"},
    // The operation log: its type, operation and site name.
    {"", "Text contains:", "内容包含:"},
    {"", "Search every file of this log", "搜索此日志的所有文件"},
    {"", "Search", "搜索"},
    {"", "The IP address is not valid! Enter an address such as 10.0.0.1, 10.0.0.0/24 or 2001:db8::/64.",
     "IP地址不正确! 请输入如 10.0.0.1、10.0.0.0/24 或 2001:db8::/64 的地址。"},
    {"", "The response code is not valid! Enter three digits; x stands for any digit (such as 4xx).",
     "响应码不正确! 请输入三位数字, 可用 x 代表任意一位 (如 4xx)。"},
    {"", "The start time is later than the end time!", "开始时间晚于结束时间!"},

    // %1 the records found so far.
    {"", "Searching... %1 records found so far", "正在搜索… 已找到 %1 条记录"},
    {"", "Search results: %1 records", "搜索结果: 共 %1 条记录"},
    {"", "Search stopped: %1 records found", "搜索已停止: 已找到 %1 条记录"},
    {"", "Search results: %1 records (a file of the log could not be read)", "搜索结果: 共 %1 条记录 (有日志文件无法读取)"},
    // %1 the conditions, each as its label and value.
    {"", "Conditions: %1", "条件: %1"},
    {"", "Stop", "停止"},
    {"", "Back to the Log", "返回日志"},
};
constexpr const auto& catalog_table(LogviewText) { return kLogviewTexts; }

// The items-per-page dialog's title has no Chinese form.
inline constexpr char kItemsPerPageTitle[] = "Bastivo - Setting of Item Numbers per Page";


}  // namespace bastivo
