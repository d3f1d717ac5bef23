// The thirteen navigation nodes of the main window and their labels.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

// Numbers of the tree nodes; each indexes the label, icon and help text
// tables.
enum NavNode : int {
  kNodeSite = 0,
  kNodeBasicSetting = 1,
  kNodeAdvancedSetting = 2,
  kNodeSecurityRules = 3,
  kNodeRequestMethods = 4,
  kNodeBufferLength = 5,
  kNodeFileTypes = 6,
  kNodeBasicRules = 7,
  kNodeSystemLog = 8,
  kNodeLogOptions = 9,
  kNodeOperationLog = 10,
  kNodeAttackLog = 11,
  kNodeAccessLog = 12,
};

constexpr int kNodeCount = 13;

inline constexpr CatalogText kNodeLabels[kNodeCount] = {
    {"", "Site Security Management", "站点安全管理"},
    {"", "Basic Setting", "基本设置"},
    {"", "Advanced Setting", "高级设置"},
    {"", "Security Rules", "安全规则"},
    {"", "Request Methods", "请求方法"},
    {"", "Buffer Length", "缓冲区长度"},
    {"", "File Types Filtering", "文件类型过滤"},
    {"", "Basic Rules", "基本规则集"},
    {"", "System Log", "系统日志"},
    {"", "Log Options", "日志选项"},
    {"", "Operation Log", "操作日志"},
    {"", "Attack Log", "攻击日志"},
    {"", "Access Log", "访问日志"},
};

// Resource path of a node's icon (SVG in the console's resource file).
QString NodeIconPath(int node);

}  // namespace bastivo
