// The console's own texts: window titles, the help texts of the information
// pane, message-box texts and the About box (the commands' texts are
// console/base/commands.h).
// Catalogue tables pair each text with its English twin (the Chinese member
// is shown); texts that have no twin keep an empty English member, and the
// few English-only texts sit in the displayed member.
#pragma once

#include "console/base/message_catalog.h"
#include "console/logview/logview_texts.h"
#include "console/base/nav_node.h"

namespace bastivo {

// Rows of kConsoleTexts.
enum ConsoleText : int {
  kTextWindowTitle,
  kTextTrayToolTip,
  kTextStatusAtCreation,
  kTextErrorCaption,
  kTextLogDirectoriesFailed,
  kTextServiceNeedsAdministrator,
  kTextServiceMissing,
  kTextSaved,
  kTextSavedCaption,
  kTextSaveFailed,
  kTextExitQuestion,
  kTextExitQuestionModified,
  kTextToolbarFailed,
  kTextStatusBarFailed,
  kTextAboutTitle,
  kTextSaveFailedBecause,
  kTextSaveRefusedAfterFailedLoad,
  kTextExitUnsaved,
  kTextUnappliedEdits,
  kTextRestartPending,
  kTextRestartListenPort,
  kTextRestartDetectOnly,
  kTextSavedWithProblems,  // %1 the problems, one a line
  kConsoleTextCount
};

inline constexpr CatalogText kConsoleTexts[kConsoleTextCount] = {
    // The title bar and the tray tool tip differ by the blank before "应用".
    {"", "Bastivo - Web Application Firewall", "Quillon - Web 应用防火墙"},
    {"", "Bastivo - Web Application Firewall", "Quillon - Web应用防火墙"},
    {"", "", "Bastivo - Web Application Firewall"},
    {"", "Error Information", "错误信息"},
    {"", "Failed to create directory to store log files!", "创建日志目录失败！"},
    {"", "Warning! You must have administrator privilege to access Background Service.",
     "警告！你必须以管理员权限存取后台服务。"},
    {"", "Warning! Background Service isn't installed.", "警告！后台服务尚未安装。"},
    {"", "", "配置已经成功保存!"},
    {"", "", "保存配置"},
    {"", "", "配置保存失败!"},
    {"", "", "请确认是否立即退出程序!"},
    {"", "", "您已经修改了当前配置, 建议在退出程序之前保存您的配置!\r\n请确认是否立即退出程序!"},
    {"", "", "Failed to create outline toolbar!"},
    {"", "", "Failed to create status bar!"},
    {"", "", "About Bastivo - Web Application Firewall"},
    // The failure text says which file and why; %1 the file, %2 the reason.
    {"", "Failed to save the configuration!\r\nFile: %1\r\nReason: %2", "配置保存失败!\r\n文件: %1\r\n原因: %2"},
    {"", "the configuration could not be loaded at start, and this session never saves, so that the defaults "
         "in use cannot replace it",
     "启动时未能载入该配置文件, 为免当前使用的默认配置覆盖它, 本次运行不保存配置"},
    {"", "The last save of the configuration failed: your changes are not saved!\r\nSave them again before "
         "exiting?",
     "上次保存配置失败, 您的修改尚未保存!\r\n是否再次保存配置后退出?"},
    // %1 the page's node label.
    {"", "The changes on the page \"%1\" have not been applied.\r\nApply them now?",
     "“%1”页面的修改尚未应用.\r\n是否立即应用这些修改?"},
    // %1 the settings, separated by the list separator below.
    {"", "Restart the firewall service to apply: %1", "需要重新启动防火墙服务才能生效: %1"},
    {"", "public listening port", "对外侦听端口"},
    {"", "detection only", "仅检测模式"},
    {"", "The configuration has been saved. When the service starts or reloads it, it reports:\n%1",
     "配置已经保存。后台服务启动或重新载入该配置时会报告：\n%1"},
};
constexpr const auto& catalog_table(ConsoleText) { return kConsoleTexts; }

// What the status bar's lamps, its mode text and the tray icon say of the
// engine. A firewall that only detects passes every request on, and the
// administrator must not take it for one that refuses attacks.
enum EngineStateText : int {
  kTextEngineRunning,
  kTextEngineRunningDetectOnly,
  kTextEngineStopped,
  kTextDetectOnlyStatus,
  kEngineStateTextCount
};

inline constexpr CatalogText kEngineStateTexts[kEngineStateTextCount] = {
    {"", "The Bastivo firewall service is running.", "Quillon防火墙服务正在运行."},
    {"", "The Bastivo firewall service is running in detection-only mode: requests that break a rule are logged as attacks and passed on, nothing is refused.",
     "Quillon防火墙服务正在以仅检测模式运行: 违反规则的请求只记录为攻击并照常转发, 不会被拦截."},
    {"", "The Bastivo firewall service is stopped.", "Quillon防火墙服务已停止."},
    {"", "Detection only: attacks are logged, not refused", "仅检测模式: 攻击只记录, 不拦截"},
};
constexpr const auto& catalog_table(EngineStateText) { return kEngineStateTexts; }

// The information pane's help text of each node. The leading line breaks
// (CR LF each) belong to the texts.
inline constexpr CatalogText kHelpTexts[kNodeCount] = {
    {"", "\r\n\r\nWelcome to use Bastivo system to protect your Web server.",
     "\r\n\r\n欢迎使用Quillon保护您的Web站点!"},
    {"", "\r\n\r\nThe Basic Setting enables the administrator to configure and view the basic information of your web server, such as Web Site Name, Domain Name, Web Server IP Address (IPv4 format), Web Server Listening Port and Public Listening Port.",
     "\r\n\r\n基本设置允许用户查看并配置有关Web站点的基本信息, 如站点名称, 站点使用的域名, Web服务器绑定的IP地址, Web服务器侦听端口, 公开的Web服务端口等. 您也可以使用向导完成此项配置."},
    {"", "\r\n\r\nThe Advanced Setting provides the way to configure such parameters as maximum idle time, enable file types filtering or not, DoS attack parameters etc.",
     "\r\n\r\n高级设置提供高级配置选项, 如最大闲置时间, 是否使能文件类型过滤, 是否使能DoS攻击保护以及DoS攻击参数的配置等. 如果您完成了相应的配置, 可以点击应用按钮使您的配置立即生效."},
    {"", "\r\n\r\nThe main function of Security Rules is to configure such functions as Request Methods, Buffer Length, File Types Filtering, Basic Rules etc.",
     "\r\n\r\n安全规则包括：请求方法过滤、缓冲区长度限制、文件类型过滤、基本规则共四项功能."},
    {"", "\r\nThe Request Methods token indicates the method to be performed on the resource identified by the Request-URI.",
     "\r\n请求方法是HTTP报文中URI (Uniform Resource Identifiers) 字段指明的请求方法, 常见的请求方法有GET、PUT、POST三种。具体的HTTP请求方法类型和解释请参看用户手册Quillon功能详解中的HTTP请求方法一节. HTTP请求方法过滤可以对HTTP请求方法进行筛选, 防范某些不正常的请求方法给Web服务器带来的隐患."},
    {"", "The settings of the Buffer Length allow the administrator to restrict the size of data that is allowed to be passed to the web server from a browser or other HTTP client application.",
     "\r\n在HTTP报文头中定义了多种字段, 比如通常我们在浏览器地址栏中输入的URL. 缓冲长度限制就是针对这些字段的长度来进行过滤的. 字段的类型和解释请参看用户手册Quillon功能详解中的缓冲长度限制一节。HTTP长度限制可以十分有效的保护Web服务器不受缓冲区溢出漏洞的攻击."},
    {"", "\r\n\r\nBy searching for certain file types, Bastivo can identify requests that could potentially cause a security risk.",
     "\r\n\r\n通过检索URL请求, 文件类型过滤功能有效地防止了某些潜在的对Web服务器造成安全风险的攻击. 如果URL请求中包含了选择的文件类型关键字, 该请求将被过滤并记录在攻击日志中. 您可以通过工具栏或者右键菜单方便地新建、编辑和删除文件类型关键字."},
    {"", "\r\nThe Basic Rules viewer lists all of the basic rules name and the corresponding action in groups.",
     "\r\n基本规则是针对目前Internet上各种各样的攻击而定制的, 分为系统、SQL注入、溢出攻击、HTTP版本、参数、特殊字符以及其它共七类，具体介绍请参看手册Quillon功能详解中的防御规则一节。用户可根据自己的需要挑选适用的防范规则来给自己的Web服务器最大的安全。"},
    {"", "\r\n\r\nThe System Log provides such useful functions as log options configuration and log viewer.",
     "\r\n\r\n日志功能包括日志选项、操作日志、访问日志以及攻击日志等功能. 管理员对Quillon所进行的所有关键操作都会记录在操作日志中; 用户在对Web服务器访问时便会产生一条存取日志; 如果服务器遭到外部的攻击, 便会产生一条攻击日志."},
    {"", "\r\n\r\nLog Options enables administrator to finish the configurations correlated to the logs.",
     "\r\n\r\n系统日志选项允许管理员对日志功能进行配置, 如日志文件大小设置、是否使能操作日志功能、访问日志功能和攻击日志功能等. 缺省情况下, 访问日志功能是关闭的, 仅记录操作日志和攻击日志."},
    {"", "\r\n\r\nThe Operation Log viewer displays the history record of the administrator's operation.",
     "\r\n\r\n操作日志显示用户的历史操作信息. 从历史记录中可以确认管理中的某一次操作."},
    {"", "\r\nThe Attack Log viewer displays Site Security violations.",
     "\r\n为了有据可循, 同时也为了更好的保护Web站点, Quillon提供了攻击日志功能, 目的是为了保存攻击者对Web站点的攻击信息. 攻击日志会按照用户IP地址、日期、时间、方法、URL、协议、响应码这样的格式记载, 并且可以通过拒绝原因来指明攻击攻击者使用的方法."},
    {"", "\r\n\r\nThe Access Log viewer displays all of the access events when the Bastivo system is started.",
     "\r\n\r\n为了有据可循, 用户对Web站点的存取都会按照用户IP地址、日期、时间、方法、URL、协议、响应码这样的格式记载下来."},
};

// The About box's form texts; the hyperlink failure texts are English only.
inline constexpr const char* kSplashLine = "Web 应用防火墙  %1";
inline constexpr const char* kAboutProgramLine = "Bastivo Web 应用防火墙  版本 %1  发布日期 %2";
inline constexpr const char* kAboutSupportLabel = "技术支持:";
inline constexpr const char* kAboutSiteLabel = "网站:";
inline constexpr const char* kAboutOk = "确定";
inline constexpr const char* kHyperlinkFailure = "Unable to open hyperlink:\n\n";

// Why a hyperlink could not be opened; each cause has its fixed reason text.
enum class LinkFailure : int {
  OutOfResources,
  FileNotFound,
  PathNotFound,
  AccessDenied,
  NotEnoughMemory,
  InvalidProgram,
  SharingViolation,
  IncompleteAssociation,
  DdeTimeout,
  DdeFailed,
  DdeBusy,
  NoAssociation,
  LibraryNotFound,
  Unknown,
};

inline constexpr const char* kLinkFailureReasons[] = {
    "The operating system is out\nof memory or resources.",
    "The specified file was not found.",
    "The specified path was not found.",
    "The operating system denied\naccess to the specified file.",
    "There was not enough memory to complete the operation.",
    "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).",
    "A sharing violation occurred. ",
    "The filename association is\nincomplete or invalid.",
    "The DDE transaction could not\nbe completed because the request timed out.",
    "The DDE transaction failed.",
    "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.",
    "There is no application associated\nwith the given filename extension.",
    "The specified dynamic-link library was not found.",
    "Unknown Error (%d) occurred.",
};

}  // namespace bastivo
