// The rule pages' texts: column headers, row texts, the file type dialog and
// its messages, each with its English twin.
#pragma once

#include "console/base/message_catalog.h"

namespace bastivo {

// Numbers the texts and holds them in a table read by position. An id is the index of its row:
// kTextPermit is 1 and so reads the second row, kTextDialogOk is 16 and reads the seventeenth. A
// new id therefore goes in at the same place in both lists, before kRulePageTextCount, which sizes
// the table by standing last. A row too many does not compile, but a missing one does: every later
// text moves up by one and the last entry is left empty. catalog_table leads from an id's type to
// this table.
enum RulePageTextId {
  kTextActionHeader,
  kTextPermit,
  kTextDeny,
  kTextMethodHeader,
  kTextDescriptionHeader,
  kTextTypeHeader,
  kTextLengthHeader,
  kTextExtensionHeader,
  kTextRuleNameHeader,
  kTextHitsHeader,
  kTextHitsToolTip,
  kTextDialogTitle,
  kTextDialogGroup,
  kTextDialogExtension,
  kTextDialogDescription,
  kTextDialogEnable,
  kTextDialogOk,
  kTextDialogCancel,
  kTextSelectFileType,
  // The range 1 to 8 is written out in the wording of both languages, so a changed limit has to be
  // changed there too.
  kTextExtensionLength,
  kTextFileTypeExists,
  kTextPatternFailed,
  // This text and kTextDetectorError are beginnings of a sentence: ShowRuleProblem appends the
  // compile error directly, so the colon and blank at their end must stay.
  kTextPatternError,
  kTextMatchesOrdinaryPaths,
  kTextMenuUndoDelete,
  kTextDetectorError,
  kTextRuleDialogTitle,
  kTextRuleDialogGroup,
  kTextRuleName,
  kTextRuleChecksWith,
  kTextRulePattern,
  kTextRuleDetector,
  kTextDetectorSql,
  kTextDetectorHtml,
  kTextDetectorShell,
  kTextDetectorPath,
  kTextRuleEnable,
  kRulePageTextCount
};

// Being inline, the table is one object shared by all sources that include this header, and its
// texts need no set-up at run time.
inline constexpr CatalogText kRulePageTexts[kRulePageTextCount] = {
    {"", "Action", "过滤行为"},
    {"", "Permit", "允许"},
    {"", "Deny", "禁止"},
    {"", "Method", "请求方法"},
    {"", "Description", "描述"},
    {"", "Type", "类型"},
    {"", "Length", "长度"},
    {"", "Extension Name", "扩展名"},
    {"", "Rule Name", "规则名称"},
    {"", "Hits", "拦截次数"},
    {"", "Requests this rule refused since the engine last started", "引擎本次启动以来此规则拦截的请求数"},
    {"", "Bastivo - File Types Configuration", "Bastivo - 文件类型配置"},
    {"", "File Type Properties", "文件类型属性"},
    {"", "Extension:", "扩展名:"},
    {"", "Description:", "描述:"},
    {"", "Enable file type filtering", "使能文件类型过滤功能"},
    {"", "OK", "确定"},
    {"", "Cancel", "取消"},
    {"", "Please select an existed item from the file types list!", "请首先从列表中选择一种文件类型!"},
    {"", "The length of extension name is invalid! The valid range should be between 1 to 8!",
     "扩展名长度不合法! 请输入长度为1 ~ 8的合法字符串!"},
    {"", "The specified file type has already existed in the file types list!", "指定的文件类型已经存在于列表中!"},
    {"", "Failed to edit because the PCRE block is empty!", "过滤文件类型编辑失败! 因为PCRE数据块为空!"},
    {"", "This rule's pattern did not compile and never matches: ", "此规则的模式无法编译, 从不匹配: "},
    // %1: the ordinary path the pattern would refuse.
    {"", "The pattern of this extension would match the ordinary path %1 and refuse the whole site! Please enter a "
         "specific extension.",
     "此扩展名的模式会匹配普通路径 %1, 将拦截整个站点! 请输入一个具体的扩展名。"},
    // %1: the file type's name.
    {"", "Undo Delete %1", "撤销删除 %1"},
    {"", "This rule's detector cannot be used and never matches: ", "此规则的检测器无法使用, 从不匹配: "},
    {"", "Bastivo - Basic Rule", "Bastivo - 基本规则"},
    {"", "Basic Rule Properties", "基本规则属性"},
    {"", "Rule name:", "规则名称:"},
    {"", "Checks with:", "检查方式:"},
    {"", "Pattern", "模式"},
    {"", "Detector", "检测器"},
    {"", "SQL grammar", "SQL 语法分析"},
    {"", "HTML and script", "HTML 与脚本分析"},
    {"", "Shell commands", "命令行分析"},
    {"", "File paths", "文件路径分析"},
    {"", "Refuse requests that match this rule", "拦截匹配此规则的请求"},
};
// The argument's value is not used. Its type alone selects this overload, so another enum can have
// a function of the same name that returns its own table. The reference keeps the array's type,
// and with it the number of rows.
constexpr const auto& catalog_table(RulePageTextId) { return kRulePageTexts; }


}  // namespace bastivo
