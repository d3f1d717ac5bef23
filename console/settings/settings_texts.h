// Texts of the three settings pages: labels, group boxes and the messages of
// their Apply checks, each with its English twin.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

// Each value is the row of its text in kSettingsTexts, starting at 0. A new entry needs its row at
// the same position there, or every later label shows its neighbour's text.
enum SettingsText : int {
  kTextApply,
  // Basic setting page.
  kTextBasicGroup,
  kTextSiteName,
  // Labels the site_url field, which the user sees as the server domain name.
  kTextSiteUrl,
  kTextSiteIp,
  kTextSitePort,
  kTextListenPort,
  // The five messages from here on belong to the basic page's checks and follow the order in which
  // its Apply makes them.
  kTextBadSiteName,
  kTextBadSiteUrl,
  kTextBadSiteIp,
  // Both port messages spell out 1 to 65535, the bounds that page passes to ReadNumber; change
  // them together.
  kTextBadSitePort,
  kTextBadListenPort,
  // Advanced setting page.
  kTextIdleGroup,
  kTextIdleTime,
  kTextFileFilterGroup,
  kTextFileFilterEnable,
  kTextDosGroup,
  kTextDosEnable,
  kTextDosMax,
  kTextDosDamp,
  kTextDosTimeout,
  // The range of 5 to 3600 seconds is written into both languages of this message.
  kTextBadIdleTime,
  // Log options page.
  kTextRotationGroup,
  // The log options page picks these labels by name, so their position here does not decide the
  // stored rotation value.
  kTextHourly,
  kTextDaily,
  kTextWeekly,
  kTextMonthly,
  kTextNoLimit,
  kTextSizeLimit,
  kTextMegabytes,
  kTextOperationGroup,
  kTextOperationEnable,
  kTextOperationPath,
  kTextAttackGroup,
  kTextAttackEnable,
  kTextAttackPath,
  kTextAccessGroup,
  kTextAccessEnable,
  kTextAccessPath,
  // Not a text: as the last entry it equals the number of rows, 39, and sizes the table.
  kSettingsTextCount,
};

// The fixed size makes a surplus row a compile error, but a missing row goes unreported and leaves
// an empty entry at the end.
inline constexpr CatalogText kSettingsTexts[kSettingsTextCount] = {
    {"", "Apply", "应用"},
    {"", "Basic Information", "基本信息设置"},
    {"", "Site name:", "站点名称:"},
    {"", "Server domain name:", "服务器域名:"},
    {"", "Web server IP address:", "Web服务器IP地址:"},
    {"", "Web server listening port:", "Web服务器侦听端口:"},
    {"", "Public listening port:", "对外侦听端口:"},
    {"", "The length of web site name is invlid!", "站点名称长度不合法!"},
    {"", "The length of domain name is invlid!", "域名长度不合法!"},
    {"", "The web server IP address is invlid!", "Web服务器IP地址不合法!"},
    {"", "The web server listening port is invlid! The valid range should be between 1 to 65535!",
     "Web服务器侦听范围不合法, 请输入1 ~ 65535之间的整数!"},
    {"", "The public listening port is invlid! The valid range should be between 1 to 65535!",
     "对外侦听范围不合法, 请输入1 ~ 65535之间的整数!"},
    {"", "Idle Time", "闲置时间属性"},
    {"", "Maximum idle time (seconds):", "最大闲置时间(单位: 秒):"},
    {"", "File Type Filtering", "文件类型过滤属性"},
    {"", "Enable file type filtering", "使能文件类型过滤功能"},
    {"", "DoS Attack Protection", "DoS攻击保护属性"},
    {"", "Enable DoS attack filtering", "使能DoS攻击过滤功能"},
    {"", "Maximum requests per unit of time:", "单位时间最大访问次数:"},
    {"", "IP address damping time:", "IP地址抑制时间:"},
    {"", "Entry timeout:", "表项超时时间:"},
    {"", "The maximum idle time is invalid! The valid range should be between 5 to 3600 seconds!",
     "最大闲置时间不合法! 请输入5 ~ 3600之间的整数, 单位为秒!"},
    {"", "General: log file period", "一般设置: 日志记录周期"},
    {"", "Hourly", "每小时"},
    {"", "Daily", "每天"},
    {"", "Weekly", "每周"},
    {"", "Monthly", "每月"},
    {"", "No file size limit", "不限制文件大小"},
    {"", "When the file size reaches", "当文件大小到达"},
    {"", "MB", "MB"},
    {"", "Operation Log", "操作日志选项"},
    {"", "Enable the operation log", "使能操作日志功能"},
    {"", "Operation log file path:", "操作日志文件路径:"},
    {"", "Attack Log", "攻击日志选项"},
    {"", "Enable the attack log", "使能攻击日志功能"},
    {"", "Attack log file path:", "攻击日志文件路径:"},
    {"", "Access Log", "访问日志选项"},
    {"", "Enable the access log", "使能访问日志功能"},
    {"", "Access log file path:", "访问日志文件路径:"},
};

inline QString SettingsString(SettingsText row) { return MessageCatalog::Text(kSettingsTexts, row); }

}  // namespace bastivo
