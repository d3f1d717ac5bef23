// Texts of the log viewers: column headers, the items-per-page dialog and
// its messages, each with its English twin.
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
};

// The items-per-page dialog's title has no Chinese form.
inline constexpr char kItemsPerPageTitle[] = "Bastivo - Setting of Item Numbers per Page";

inline QString LogviewString(LogviewText row) { return MessageCatalog::Text(kLogviewTexts, row); }

}  // namespace bastivo
