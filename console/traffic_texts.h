// The texts of the site overview's traffic charts.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

// Rows of kTrafficTexts.
enum TrafficText : int {
  // Each enumerator is the index of its row in kTrafficTexts, so both must keep the same order:
  // kTextRequestsChart is 0 and picks "Requests per second", kTextGroupOther is 21 and picks
  // "Other". A text added in the middle needs its row at the same place.
  kTextRequestsChart,
  kTextAccepted,
  kTextRefused,
  kTextGroupsChart,
  kTextAddressesChart,
  kTextBackendChart,
  kTextBackendUnreachable,
  kTextBackendTimeout,
  kTextSecondsAxis,
  kTextCountAxis,
  kTextNoRefusals,
  kTextSourceConsole,
  kTextSourceService,
  kTextSourceNone,
  kTextSourceFailed,
  kTextGroupDos,
  kTextGroupMethod,
  kTextGroupBuffer,
  kTextGroupFileType,
  kTextGroupBadRequest,
  kTextGroupAuth,
  kTextGroupOther,
  // Stays last, as its value (22) sizes the table. An extra row would not compile, but a forgotten
  // one would, leaving the last entry without texts.
  kTrafficTextCount
};

// A %1 has to stand in both the English and the Chinese text of its row.
inline constexpr CatalogText kTrafficTexts[kTrafficTextCount] = {
    {"", "Requests per second", "每秒请求数"},
    {"", "Passed", "通过"},
    {"", "Refused", "拒绝"},
    {"", "Refusals by rule group", "按规则组统计的拒绝次数"},
    {"", "Addresses refused most often", "被拒绝最多的地址"},
    {"", "Backend errors per second", "每秒后端错误"},
    {"", "502 backend unreachable", "502 无法连接后端"},
    {"", "504 backend timed out", "504 后端超时"},
    {"", "Seconds ago", "秒前"},
    {"", "Refusals", "拒绝次数"},
    {"", "No refusals since the engine started", "引擎启动以来没有拒绝"},
    {"", "Figures of the engine running in this console", "数据来源: 本控制台中运行的引擎"},
    {"", "Figures of the background service, read from %1", "数据来源: 后台服务 (%1)"},
    {"", "The engine is not running in this console, and the background service's metrics endpoint is off "
         "(<metrics enable=\"1\"> in config.xml)",
     "本控制台中的引擎未运行, 后台服务的指标端点未开启 (config.xml 中的 <metrics enable=\"1\">)"},
    {"", "Cannot read the background service's figures: %1", "无法读取后台服务的数据: %1"},
    {"", "DoS protection", "DoS攻击保护"},
    {"", "Request methods", "请求方法"},
    {"", "Buffer length", "缓冲区长度"},
    {"", "File type filtering", "文件类型过滤"},
    {"", "Malformed requests", "格式错误的请求"},
    {"", "Failed authentication", "认证失败"},
    {"", "Other", "其他"},
};
// Chosen by the type of its argument alone; the value is not used. Returning a reference keeps the
// array's length in the type.
constexpr const auto& catalog_table(TrafficText) { return kTrafficTexts; }

}  // namespace bastivo
