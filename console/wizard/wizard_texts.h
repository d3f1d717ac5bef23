// The wizard's texts: frame titles, headings, instructions, field labels,
// buttons, step 1's messages and the summary formats, each with its English
// twin. The Chinese member is the one shown.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

// The pages' identifiers, also the QWizard ids. The sequence is the order of
// the wizard's list, not the order of these numbers: step 2 (2055) comes
// before step 3 (2054).
enum WizardPageId : int {
  // These values must stay distinct, since the page facts are found by id and a page names its
  // successor by id.
  kPageWelcome = 2052,
  kPageSite = 2053,
  kPageMethods = 2054,
  kPageLevel = 2055,
  kPageBuffers = 2056,
  kPageFileTypes = 2057,
  kPageFinish = 2058,
  // Lies outside the run 2052 to 2058 and above kPageFinish, although step 6 comes before the
  // finish page. A loop over the numbers or a comparison of two ids therefore says nothing about
  // which page comes first; the next_id given to each page does.
  kPageRules = 2073,
};

// Each value is the index of a row in kWizardTexts, counted from 0 without gaps: kTitleWelcome is
// 0, kButtonBack is 8 and so the ninth row. A new id needs its row at the same place in the table,
// and no enumerator may be given a number of its own.
enum WizardTextId {
  kTitleWelcome,
  kTitleSite,
  kTitleLevel,
  kTitleMethods,
  kTitleBuffers,
  kTitleFileTypes,
  kTitleRules,
  kTitleFinish,

  kButtonBack,
  kButtonNext,
  kButtonFinish,
  kButtonCancel,

  kHeadingWelcome,
  // Lists the six steps by number and name in fixed text, so adding, dropping or reordering a step
  // means editing both languages here.
  kTextWelcome,
  kTextWelcomeContinue,

  kHeadingSite,
  kTextSite,
  // The four labels become captions with their edit field as buddy, so an ampersand in one would
  // turn into a shortcut key instead of being shown.
  kLabelDomain,
  kLabelAddress,
  kLabelSitePort,
  kLabelPublicPort,
  // Also shown for a name of blanks only, because the check trims before it tests for empty.
  kMessageNoDomain,
  kMessageBadAddress,
  kMessageNoSitePort,
  kMessageNoPublicPort,
  // One text for both ports. The fields take up to five digits, so 70000 can be typed; without
  // this check the cast to 16 bits would turn it into 4464.
  kMessageBadPort,
  // Belongs to the last check, which runs only when the address text reads as a literal address; a
  // kept host name gets past it unresolved.
  kMessageBackendIsFirewall,

  kHeadingLevel,
  kTextLevel,
  kTextLevelCustom,
  kRadioHigh,
  kRadioNormal,
  kRadioLow,
  kRadioCustom,
  // The notes name rule groups by number in plain text, and nothing here ties them to the rule
  // lists. If the groups are renumbered or a level covers other groups, these texts must be
  // changed by hand.
  kNoteHigh,
  kNoteNormal,
  kNoteLow,
  // The four steps it promises are 3 to 6: methods, buffers, file types and rules.
  kNoteCustom,

  kHeadingMethods,
  kTextMethods,
  kHeaderPermit,
  kHeaderMethodName,
  kHeaderMethodDescription,

  kHeadingBuffers,
  kTextBuffers,
  kHeaderBufferType,
  kHeaderBufferLength,
  kHeaderBufferDescription,

  kHeadingFileTypes,
  kTextFileTypes,
  // Step 6 uses this text as well, as the header of its check mark column, so a change for the
  // file types shows there too.
  kHeaderDeny,
  kHeaderFileType,
  kHeaderFileTypeDescription,

  kHeadingRules,
  kTextRules,
  kHeaderRuleName,

  kHeadingFinish,
  kTextFinish,

  // The four values are filled in by a single arg call, which replaces the markers in one pass. A
  // domain typed as a%2b therefore stays as typed; chained calls would put the address in place of
  // its %2.
  kSummarySite,
  // The four level lines end without a line break, unlike the site part before them, so the text
  // that follows has to bring its own.
  kSummaryLevelHigh,
  kSummaryLevelNormal,
  kSummaryLevelLow,
  kSummaryLevelCustom,
  // Ends in a line break and a tab, so that text joined directly to it starts indented on the next
  // line.
  kSummaryMethods,
  kSummaryBuffers,
  kSummaryFileTypes,
  // Ends without a tab, because the group lines that follow carry their own.
  kSummaryRules,
  // Chained arg calls fill the lowest marker first: the tab's number goes into %1, then the
  // group's name into %2. The name goes in last, so a percent sign in it is not taken for a
  // marker.
  kSummaryRuleGroup,
  // Used for the tabs not on display. The shown tab's lines are put together in
  // CWizardRulesPage::Summary from two tabs, the name and a line break, so a new layout has to be
  // made in both places.
  kSummaryRuleLine,

  // Must stay last: it equals the number of ids before it, now 69, and gives the table its size.
  kWizardTextCount
};

// Rows are matched to ids by position alone. A row left out moves the later texts up, so that each
// appears under the id before its own; a row too many does not compile. The blank lines follow the
// groups of the enum, which helps when comparing the two.
inline constexpr CatalogText kWizardTexts[kWizardTextCount] = {
    {"", "Bastivo Wizard - Welcome !", "Bastivo 向导 - 欢迎！"},
    {"", "Bastivo Wizard - Step1", "Bastivo 向导 - 第一步"},
    {"", "Bastivo Wizard - Step2", "Bastivo 向导 - 第二步"},
    {"", "Bastivo Wizard - Step3", "Bastivo 向导 - 第三步"},
    {"", "Bastivo Wizard - Step4", "Bastivo 向导 - 第四步"},
    {"", "Bastivo Wizard - Step5", "Bastivo 向导 - 第五步"},
    {"", "Bastivo Wizard - Step6", "Bastivo 向导 - 第六步"},
    {"", "Bastivo Wizard - Finished !", "Bastivo 向导 - 成功结束！"},

    {"", "< Back", "< 返回"},
    {"", "Next >", "继续 >"},
    {"", "Finish", "完成"},
    {"", "Cancel", "取消"},

    {"", "Welcome to the Bastivo configuration wizard!", "欢迎使用Quillon配置向导!"},
    {"",
     "The wizard helps you set up your Web site quickly and easily.\n\nThe wizard guides you through:\n\n"
     "(1)  Basic information\n(2)  Security level\n(3) Request method filter\n(4) Buffer length limits\n"
     "(5) File type filter\n(6) Basic rules",
     "向导可以帮助您方便快速地完成Web站点配置.\n\n向导将指导您完成如下配置:\n\n(1)  基本信息\n(2)  安全级别设定\n"
     "(3) 请求方法过滤\n(4) 缓冲区长度限制\n(5) 文件类型过滤\n(6) 基本规则集"},
    {"", "Click [Next] to continue, or [Cancel] to leave the wizard.",
     "点击【下一步】按钮继续, 或者点击【取消】按钮退出向导."},

    {"", "Step 1 - Basic information", "步骤 1 - 基本信息"},
    {"",
     "Enter the basic information of the Web site below. Click [Next] to continue, or [Cancel] to leave the "
     "wizard.",
     "请在下面的输入框中输入Web站点的基本信息参数. 点击【下一步】按钮继续, 或者点击【取消】按钮退出向导."},
    {"", "Domain name:", "域名:"},
    {"", "Web server IP address (protected by Bastivo):", "Web服务器IP地址 (此地址受Quillon保护):"},
    {"", "Web server listen port (protected by Bastivo):", "Web服务器侦听端口 (此端口受Quillon保护):"},
    {"", "Public Web service port (for visitors):", "对外公开的Web服务端口 (供浏览者访问):"},
    {"", "Please input your domain name !", "请输入你所使用的域名 ！"},
    {"", "Please input valid Web Server IP !", "请输入有效的服务器绑定的IP地址 ！"},
    {"", "Please input Web Server listen port !", "请输入服务器的侦听端口 ！"},
    {"", "Please input listen port !", "请输入对外侦听的端口 ！"},
    {"", "Invalid port, should be 1-65535 !", "不合法的端口号，请使用1到65535之间的数值 ！"},
    // %1 the address, %2 the port.
    {"", "The Web server cannot be the firewall's own address and port (%1:%2): the firewall would forward every "
         "request to itself!",
     "Web服务器不能是防火墙自己的地址和端口 (%1:%2): 防火墙会把每个请求转发给它自己!"},

    {"", "Step 2 - Security level", "步骤 2 - 安全级别"},
    {"",
     "There are three security levels to choose from. The higher the level, the higher the security. Choose a "
     "level by the kind of site; the Normal level is recommended.",
     "有三个安全级别供您选择. 安全级别越高, 安全级别越高. 您可以根据网站的类型选择不同的级别, 推荐使用普通级别."},
    {"", "You may also choose a custom configuration, to give the site the security that suits it best.",
     "您也可以选择自定义定制配置, 使站点达到最适合的安全性."},
    {"", "High", "高"},
    {"", "Normal (recommended)", "普通 (推荐)"},
    {"", "Low", "低"},
    {"", "Custom", "自定义"},
    // What each level refuses, one line under its button (groups of the
    // shipped rule set).
    {"", "Refuses with all seven groups of basic rules, the strict injection, script and protocol rules and the "
         "scanner probes included; now and then an ordinary request may be refused too.",
     "启用全部七组基本规则, 包括严格的注入、脚本和协议规则以及扫描探测; 偶尔也可能拦截正常请求。"},
    {"", "Refuses system commands, SQL injection, cross-site scripting and other suspicious parameters, special "
         "characters and path traversal (groups 1, 2, 5 and 6).",
     "拦截系统命令、SQL注入、跨站脚本等可疑参数、特殊字符和路径遍历 (第1、2、5、6组)。"},
    {"", "Refuses only system commands, special characters and path traversal (groups 1 and 6): most SQL injection "
         "and cross-site scripting gets through!",
     "只拦截系统命令、特殊字符和路径遍历 (第1、6组): 大部分SQL注入和跨站脚本攻击可以通过!"},
    {"", "Choose the request methods, buffer lengths, file types and basic rules yourself in the four steps that "
         "follow.",
     "在后面的四个步骤中自行选择请求方法、缓冲区长度、文件类型和基本规则。"},

    {"", "Step 3 - Request methods", "步骤 3 - 请求方法"},
    {"",
     "Every HTTP request names a request method. Choose from the list below the HTTP request methods you want to "
     "allow.",
     "用户对Web服务器的HTTP请求会指明请求方法, 从下面列表中选择您想要允许的HTTP请求方法."},
    {"", "Permit", "允许"},
    {"", "Method Name", "方法名称"},
    {"", "Description", "方法说明"},

    {"", "Step 4 - Buffer length limits", "步骤 4 - 缓冲区长度限制"},
    {"",
     "Choose from the list below which kinds of buffer get a length limit; click a buffer length field to edit "
     "the limit.",
     "请从下面列表中选择是否允许对某种类型的缓冲区进行长度限制, 单击缓冲区长度字段可以对缓冲区的长度上限进行编辑."},
    {"", "Buffer Type", "缓冲类型"},
    {"", "Buffer Length", "缓冲长度"},
    {"", "Description", "缓冲说明"},

    {"", "Step 5 - File type filter", "步骤 5 - 文件类型过滤"},
    {"", "Choose from the list below the file types that users may access.",
     "请从下面列表中选择您想要允许用户访问的文件类型."},
    {"", "Deny", "禁止"},
    {"", "File Type", "文件类型"},
    {"", "Description", "类型说明"},

    {"", "Step 6 - Basic rules", "步骤 6 - 基本规则集"},
    {"",
     "The list below holds every basic rule, divided into groups for easy choosing. To guard against an attack, "
     "select its rule.",
     "下面列表中枚举了所有的基本规则, 基本规则按照组来划分, 以便于选择. 如果您想要防止某项攻击, 请选定此项规则."},
    {"", "Rule Name", "规则名称"},

    {"", "The Bastivo configuration wizard is complete!", "Quillon配置向导完成!"},
    {"",
     "Click the finish button to complete the configuration. Click [Back] to change part of it; click [Cancel] "
     "to leave the wizard; click [Finish] to put the configuration in force at once.",
     "点击结束按钮完成配置. 点击【上一步】按钮更改部分配置; 点击【取消】按钮退出向导; 点击【完成】按钮使配置立即生效."},

    {"", "1. Site Information\r\n\tDomain Name: %1\r\n\tProtected IP: %2\r\n\tProtected Port: %3\r\n\tPublic Port: %4\r\n\r\n",
     "1. 站点信息\r\n\t域名: %1\r\n\t受保护的IP地址: %2\r\n\t受保护的端口号: %3\r\n\t公开的端口号: %4\r\n\r\n"},
    {"", "2. Security Level: High", "2. 安全级别：高"},
    {"", "2. Security Level: Normal", "2. 安全级别：普通"},
    {"", "2. Security Level: Low", "2. 安全级别：低"},
    {"", "2. Security Level: Custom", "2. 安全级别：自定义"},
    {"", "3. HTTP Request Methods\r\n\t", "3. HTTP请求方法\r\n\t"},
    {"", "4. Buffer size limit\r\n\t", "4. 缓冲区长度限制\r\n\t"},
    {"", "2. File types\r\n\t", "2. 文件类型\r\n\t"},
    {"", "5. Defensive Rules\r\n", "5. 防范规则\r\n"},
    {"", "\t(%1): %2\r\n", "\t(%1): %2\r\n"},
    {"", "\t\t%1\r\n", "\t\t%1\r\n"},
};
// Only the parameter's type matters: it selects this overload for a WizardTextId, and its value is
// not used. The result is a reference to the whole table, not to one row, so nothing is copied and
// the array's size stays part of the type.
constexpr const auto& catalog_table(WizardTextId) { return kWizardTexts; }


}  // namespace bastivo
