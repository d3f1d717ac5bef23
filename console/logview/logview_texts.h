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
};
constexpr const auto& catalog_table(LogviewText) { return kLogviewTexts; }

// The items-per-page dialog's title has no Chinese form.
inline constexpr char kItemsPerPageTitle[] = "Bastivo - Setting of Item Numbers per Page";


}  // namespace bastivo
