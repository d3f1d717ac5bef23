// Texts of start-up that the console's own catalogue does not hold: a
// listener that cannot be opened, a configuration that cannot be loaded, a
// base directory that cannot be used.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

enum StartupText : int {
  kStartupListenFailed = 0,     // %1 port, %2 reason
  kStartupConfigUnreadable,     // %1 the reader's sentence
  kStartupBaseDirReadOnly,      // %1 directory, %2 reason
  kStartupBaseDirUnusable,      // %1 directory, %2 reason
  kStartupBaseDirTooLong,       // %1 its length in bytes, %2 the longest it may be
  kStartupCertificateUnusable,  // %1 which file and why
  kStartupTextCount
};

inline constexpr CatalogText kStartupTexts[kStartupTextCount] = {
    {"", "The firewall cannot listen on port %1: %2\nThe engine has been stopped.",
     "防火墙无法在端口 %1 上监听：%2\n引擎已经停止。"},
    {"", "The configuration cannot be loaded: %1\nThe defaults are in use, and the configuration will not "
         "be saved in this session.",
     "无法载入配置文件：%1\n当前使用默认配置，本次运行不会保存配置。"},
    {"", "The directory %1 cannot be written: %2\nChanges to the configuration and the logs cannot be "
         "saved there. Ask an administrator to add you to the group bastivo.",
     "无法写入目录 %1：%2\n配置的修改和日志无法保存在那里。请让管理员把您加入 bastivo 组。"},
    {"", "The base directory %1 cannot be used: %2", "无法使用基准目录 %1：%2"},
    {"", "its path is %1 bytes long; the log and configuration paths below it must fit in 259 bytes, so it may "
         "be at most %2 bytes long",
     "路径长度为 %1 字节；其下的日志和配置文件路径不能超过 259 字节，因此基准目录最多 %2 字节"},
    {"", "SSL is switched on, but the certificate or its key cannot be used: %1\nThe engine has not been started.",
     "已启用 SSL，但无法使用证书或私钥：%1\n引擎没有启动。"},
};
constexpr const auto& catalog_table(StartupText) { return kStartupTexts; }


}  // namespace bastivo
