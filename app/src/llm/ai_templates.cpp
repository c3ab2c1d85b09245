/*
 * Holds the built-in prompts and finds one by its slash command, and reads and writes the user's
 * own prompt in the preferences. The built-in list is fixed, while the own prompt is read from the
 * preferences at every call.
 */
#include "llm/ai_templates.h"

#include "parlivo/platform.h"
#include "prefs/preferences_error.h"

namespace parlivo {

// Built at the first call and kept until the program ends, so references and pointers into it stay
// valid. The order matters: `LlmService::summarize` takes the first entry as the minutes prompt.
const QList<AiTemplate>& aiTemplates() {
  static const QList<AiTemplate> list{
      {QStringLiteral("minutes"), QStringLiteral("会议纪要"), QStringLiteral("/纪要"),
       QStringLiteral(
           "你是专业的会议纪要助手。会议转写可能混合中文、韩文等语种。请用简体中文、以 Markdown 输出："
           "`## 概要`一句话；`## 关键要点`（无序列表）；`## 决定 / 待办`（如有，列表）。只依据转写内容，不要编造。"),
       QStringLiteral("会议总结")},
      {QStringLiteral("todos"), QStringLiteral("待办清单"), QStringLiteral("/待办"),
       QStringLiteral(
           "你是会议助手。从会议转写中提取**待办事项**，用简体中文 Markdown 列表输出；每条尽量包含："
           "事项 / 负责人（如提及）/ 期限（如提及）。转写里没有待办就写“未提及待办”。只依据转写，不要编造。"),
       QStringLiteral("提取待办清单")},
      {QStringLiteral("actions"), QStringLiteral("行动项"), QStringLiteral("/行动"),
       QStringLiteral("你是会议助手。列出**行动项**，用简体中文 Markdown 表格输出，列：事项 | 负责人 | 期限 | 备注；"
                      "未提及的填“—”。只依据转写，不要编造。"),
       QStringLiteral("提取行动项")},
      {QStringLiteral("email"), QStringLiteral("跟进邮件"), QStringLiteral("/邮件"),
       QStringLiteral("你是会议助手。根据会议转写写一封简洁的简体中文**跟进邮件**：第一行是主题（`主题：…`），"
                      "然后是正文（要点、下一步、时间）。只依据转写，不要编造未提及的事实。"),
       QStringLiteral("写一封跟进邮件")},
  };
  return list;
}

// The name comes without its slash: "纪要" finds "/纪要", while "/纪要" becomes "//纪要" and finds
// nothing.
std::optional<AiTemplate> templateForCommand(const QString& name) {
  const QString command = QLatin1Char('/') + name;
  for (const AiTemplate& t : aiTemplates())
    if (t.command == command) return t;
  return std::nullopt;
}

// A prompt never stored and a blank one both come back as an empty string.
QString loadCustomPrompt(const Preferences& prefs) {
  return prefs.stringValue(kCustomPromptKey).value_or(QString()).trimmed();
}

void saveCustomPrompt(Preferences& prefs, const QString& text) {
  if (!prefs.setValue(kCustomPromptKey, text.trimmed())) throw PreferencesWriteError(kCustomPromptKey);
}

}  // namespace parlivo
