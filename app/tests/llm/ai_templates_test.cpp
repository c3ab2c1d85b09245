// The built-in AI templates, their slash commands and the custom prompt.
#include "llm/ai_templates.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "prefs/preferences_error.h"

using namespace parlivo;
using namespace parlivo::testing;

TEST(AiTemplatesTest, FourTemplatesInOrder) {
  const auto& list = aiTemplates();
  // An assertion rather than an expectation, because the loop and the prompt checks index up to 3
  // and must not run on a shorter list.
  ASSERT_EQ(list.size(), 4);
  const QStringList ids{"minutes", "todos", "actions", "email"};
  const QStringList commands{"/纪要", "/待办", "/行动", "/邮件"};
  const QStringList titles{"会议纪要", "待办清单", "行动项", "跟进邮件"};
  const QStringList labels{"会议总结", "提取待办清单", "提取行动项", "写一封跟进邮件"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_EQ(list[i].command, commands[i]);
    EXPECT_EQ(list[i].title, titles[i]);
    EXPECT_EQ(list[i].label, labels[i]);
  }
  EXPECT_EQ(
      list[0].prompt,
      "你是专业的会议纪要助手。会议转写可能混合中文、韩文等语种。请用简体中文、以 Markdown 输出：`## 概要`一句话；"
      "`## 关键要点`（无序列表）；`## 决定 / 待办`（如有，列表）。只依据转写内容，不要编造。");
  EXPECT_TRUE(list[3].prompt.startsWith("你是会议助手。根据会议转写写一封简洁的简体中文**跟进邮件**"));
}

TEST(AiTemplatesTest, SlashCommands) {
  // The lookup takes the command without its slash, although the `command` in the list includes
  // it.
  EXPECT_EQ(templateForCommand("纪要")->id, "minutes");
  EXPECT_EQ(templateForCommand("邮件")->id, "email");
  // Nothing is trimmed and no prefix or id matches: 待 is only the start of 待办, and "minutes" is an
  // id.
  for (const char* name : {"/纪要", "纪要 ", "minutes", "", "待"}) EXPECT_FALSE(templateForCommand(name)) << name;
}

TEST(AiTemplatesTest, TheCustomPromptIsKeptTrimmed) {
  FakePreferences prefs;
  EXPECT_EQ(loadCustomPrompt(prefs), "");
  saveCustomPrompt(prefs, "  总结一下  \n");
  EXPECT_EQ(prefs.values.value("ov-ai-prompt").toString(), "总结一下");
  // Written past the save function, so here the blanks can only go on loading; the check above
  // shows that saving trims as well.
  prefs.values.insert("ov-ai-prompt", " by hand ");
  EXPECT_EQ(loadCustomPrompt(prefs), "by hand");
  prefs.failWrites = true;
  EXPECT_THROW(saveCustomPrompt(prefs, "x"), PreferencesWriteError);
}
