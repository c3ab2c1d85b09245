// The AI bar against a loopback chat-completions server: the command table and its matching,
// the keys, what each command sends, the rolling context, pasting, notes and the gallery.
#include <QImage>

#include "../transcript/transcript_fixture.h"
#include "ai_bar/ai_bar_state.h"
#include "http_test_server.h"
#include "llm/llm_service.h"
#include "parlivo/method_channel.h"
#include "screenshots/screenshot_viewer.h"
#include "test_support.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace parlivo;
using namespace parlivo::testing;
using namespace std::chrono_literals;

namespace {

// Builds the smallest reply the tests need: one choice holding one assistant message.
QByteArray chatAnswer(const std::string& content) {
  const json body = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return QByteArray::fromStdString(body.dump());
}

// Reduces rows to their command words, so that a mismatch prints as a short list.
QStringList commandsOf(const QList<AiCommand>& rows) {
  QStringList out;
  for (const AiCommand& r : rows) out << r.command;
  return out;
}

// Wires a bar to a loopback server and to callbacks that record what they were asked. The
// callbacks read the fixture's members when called, so a test can change the session, clipboard or
// note answer after the bar is built.
class AiBarTest : public TranscriptTest {
 protected:
  AiBarTest() {
    // Channels are shared by the whole process, so they are reset before and after each test to
    // keep one test's handlers out of the next.
    resetMethodChannels();
    // The standing answer to chat requests. A test replaces it with answer, or puts a single reply
    // ahead of it with answerOnce.
    server.answer("POST", "/chat/completions", ScriptedAnswer::json(200, chatAnswer("回答")));
  }
  ~AiBarTest() override { resetMethodChannels(); }

  AiBarPanel panel() {
    AiBarPanel p;
    p.transcript = &tc;
    p.prefs = &prefs;
    p.clock = &clock;
    p.llmConfig = [this] { return LlmConfig{"sk-test", server.baseUrl(), "deepseek-chat"}; };
    p.sessionId = [this] { return sessionId; };
    // A speaker without an id is labelled A, which is why the expected transcripts below read
    // "说话人A".
    p.speakerLabel = [](SpeakerTag tag, const std::optional<QString>& id) {
      return tag == kSelf ? QStringLiteral("我") : QStringLiteral("说话人") + id.value_or("A");
    };
    // The success flag becomes a prefix, so one list checks both the wording and the kind of
    // toast.
    p.toast = [this](const QString& m, bool ok) { toasts << (ok ? "ok:" : "warn:") + m; };
    p.quickAddHotword = [this] { actions << "hotword"; };
    p.captureScreenshot = [this] { actions << "shot"; };
    p.newSegment = [this] { actions << "segment"; };
    p.ensureAudio = [this] { actions << "ensureAudio"; };
    // Finishes without suspending, so the dialog's answer is whatever noteAnswer holds when it is
    // asked for; no value stands for a cancelled dialog.
    p.noteDialog = [this]() -> QCoro::Task<std::optional<QString>> { co_return noteAnswer; };
    p.showGallery = [this](const QList<ScreenshotShot>& s) { gallery = s; };
    p.clipboardText = [this] { return clipboard; };
    return p;
  }

  // Types the text as the field would report it.
  void type(const QString& text) { bar.setInputText(text); }
  // Runs what was sent until every pending answer is in.
  void settleAnswers(int requests) {
    // The number is the test's running total, not the count of new requests: after two questions
    // that sent one request each, the next call passes 3. Once the requests are in, busy falling
    // to 0 shows that their answers have been handled too.
    ASSERT_TRUE(server.waitForRequests(requests)) << server.requests().size();
    ASSERT_TRUE(waitUntil([&] { return bar.busy() == 0; }));
  }
  // The (system, user) messages of a request.
  std::pair<QString, QString> messages(int i) const {
    // Requests count from 0 in order of arrival. The system prompt is expected first and the user
    // content second.
    const json body = json::parse(server.requests()[i].body.toStdString());
    return {q(body["messages"][0]["content"]), q(body["messages"][1]["content"])};
  }
  // Gives each AI entry as "kind:text" in transcript order; entries without an AI kind, such as
  // spoken lines, are left out.
  QStringList aiTexts() const {
    QStringList out;
    for (const auto& e : tc.entries())
      if (e->aiKind) out << *e->aiKind + ":" + e->text;
    return out;
  }

  HttpTestServer server;
  std::optional<qint64> sessionId = 7;
  QStringList toasts, actions;
  std::optional<QString> noteAnswer;
  QList<ScreenshotShot> gallery;
  QString clipboard;
  // Built from panel() and declared after the members its callbacks use, so it is destroyed before
  // them.
  AiBarState bar{panel()};
};

TEST(AiCommands, TableAndMatching) {
  EXPECT_EQ(commandsOf(aiCommands()), (QStringList{"/纪要", "/待办", "/行动", "/邮件", "/自定义", "/提问", "/笔记"}));
  EXPECT_EQ(aiCommands()[6].description, "补充一条笔记（不改动 AI 上下文）");
  struct Case {
    const char* input;
    QStringList rows;
  };
  const Case cases[] = {
      {"/", commandsOf(aiCommands())},
      {"/待", {"/待办"}},
      {"/自定", {"/自定义"}},
      {"/x", {}},
      {"/纪要 ", {}},
      {"/纪\t", {}},
      {"/纪\n要", {}},
      {"纪要", {}},
      {" /纪要", {}},
      {"", {}},
  };
  // A match needs the slash as the very first character and no whitespace after it. "/待" finds
  // "/待办", while "/纪要 " finds nothing, since the space means the command is complete and its text
  // has begun.
  for (const Case& c : cases) EXPECT_EQ(commandsOf(_commandMatches(c.input)), c.rows) << c.input;
}

TEST(AiCommands, SplittingASentText) {
  EXPECT_EQ(splitSlash("/总结 预算部分").word, "总结");
  EXPECT_EQ(splitSlash("/总结 预算部分").rest, "预算部分");
  const SlashText multi = splitSlash("/提问   第一行\n第二行  ");
  // The word ends at the first whitespace. The rest loses the spaces at both ends but keeps its
  // inner line break.
  EXPECT_EQ(multi.word, "提问");
  EXPECT_EQ(multi.rest, "第一行\n第二行");
  EXPECT_EQ(splitSlash("/").word, "");
  // A space straight after the slash leaves the word empty; "x" is not taken as the command.
  EXPECT_EQ(splitSlash("/ x").word, "");
}

TEST_F(AiBarTest, SuggestionKeys) {
  type("/");
  EXPECT_TRUE(bar.suggestionsShown());
  EXPECT_EQ(bar.suggestionRows().size(), 7);
  EXPECT_TRUE(bar.handleKey(Qt::Key_Up, 0));
  // The selection wraps: Up from row 0 goes to row 6, and Down from there returns to 0.
  EXPECT_EQ(bar.shownIndex(), 6);
  EXPECT_TRUE(bar.handleKey(Qt::Key_Down, 0));
  EXPECT_EQ(bar.shownIndex(), 0);
  bar.handleKey(Qt::Key_Down, 0);
  bar.handleKey(Qt::Key_Down, 0);
  // Two more Downs from row 0 select the third row, and the row's own data carries the mark.
  EXPECT_EQ(bar.suggestionRows()[2].toMap()["selected"], true);
  EXPECT_TRUE(bar.handleKey(Qt::Key_Escape, 0));
  EXPECT_FALSE(bar.suggestionsShown());
  // Without suggestions, Enter and the arrows are the field's.
  EXPECT_FALSE(bar.handleKey(Qt::Key_Return, 0));
  // The result says whether the bar took the key; false leaves it to the text field.
  EXPECT_FALSE(bar.handleKey(Qt::Key_Down, 0));
  // Typing brings them back with the first row selected.
  type("/待");
  EXPECT_TRUE(bar.suggestionsShown());
  EXPECT_EQ(bar.shownIndex(), 0);
  EXPECT_EQ(bar.suggestionRows().size(), 1);
  // Opening, moving through and closing the menu sends nothing to the model.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AiBarTest, AcceptingCommands) {
  type("/提");
  EXPECT_TRUE(bar.handleKey(Qt::Key_Tab, 0));
  // This command needs a question, so accepting it completes the text and asks nothing yet.
  EXPECT_EQ(bar.input(), "/提问 ");
  EXPECT_TRUE(tc.entries().empty());

  final(kOthers, "我们讨论一下预算", 0, 2000);
  type("/纪");
  EXPECT_TRUE(bar.handleKey(Qt::Key_Return, 0));
  // A template command can run without more text, so accepting it from "/纪" sends it at once and
  // clears the field.
  EXPECT_EQ(bar.input(), "");
  settleAnswers(1);
  EXPECT_EQ(aiTexts(), (QStringList{"ask:会议纪要", "answer:回答"}));
  const auto [system, user] = messages(0);
  EXPECT_EQ(system, templateForCommand("纪要")->prompt);
  // The exact content for one line of speech: heading, speaker label, text and a closing line
  // break.
  EXPECT_EQ(user, "会议转写：\n说话人A: 我们讨论一下预算\n");

  // Clicking a row accepts it too.
  type("/");
  // Rows count from 0, so 6 is the last command. It needs text as well, so it stays in the field.
  bar.pickRow(6);
  EXPECT_EQ(bar.input(), "/笔记 ");
}

TEST_F(AiBarTest, WhatEachCommandSends) {
  final(kOthers, "第一句", 0, 1000);
  struct Case {
    const char* input;
    QString question;  // the question entry; empty: nothing asked
    QString system;    // prefix of the system prompt
    QString userEnd;   // end of the user content
  };
  const QString minutes = templateForCommand("纪要")->prompt;
  // "/总结" and "/summary" are not in the menu, yet both use the minutes prompt. Text after a
  // template command becomes a scope line at the end of the content; without it the content ends
  // with the transcript. An unknown command or plain text is sent whole, slash included, with a
  // prompt saying no meeting is attached.
  const Case cases[] = {
      {"/总结 预算部分", "总结：预算部分", minutes.left(12), "只聚焦/总结以下范围：预算部分"},
      {"/summary", "总结本次会议", minutes.left(12), "说话人A: 第一句\n"},
      {"/待办 张三的", "待办清单：张三的", templateForCommand("待办")->prompt.left(12), "只聚焦/总结以下范围：张三的"},
      {"/提问 谁说了第一句？", "谁说了第一句？", "你是会议助手", "问题：谁说了第一句？"},
      {"/foo bar", "/foo bar", "你是简洁准确的中文助理。本次提问未附带会议内容。", "/foo bar"},
      {"随便问问", "随便问问", "你是简洁准确的中文助理。本次提问未附带会议内容。", "随便问问"},
  };
  // Grows by one per question, as settleAnswers and messages need: case 1 waits for one request in
  // total and reads index 0.
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    type(c.input);
    bar.submit();
    EXPECT_EQ(bar.input(), "");
    settleAnswers(++sent);
    const auto [system, user] = messages(sent - 1);
    EXPECT_TRUE(system.startsWith(c.system)) << system.toStdString();
    EXPECT_TRUE(user.endsWith(c.userEnd)) << user.toStdString();
    // The cases share one transcript, so the last two AI entries are the ones this case added.
    EXPECT_EQ(aiTexts().mid(aiTexts().size() - 2), (QStringList{"ask:" + c.question, "answer:回答"}));
  }

  // The note and ask commands with nothing after them do nothing and keep the input.
  for (const char* empty : {"/笔记", "/提问  ", "/note", "/ask"}) {
    type(empty);
    bar.submit();
    // The input is compared unchanged, including the two spaces after "/提问".
    EXPECT_EQ(bar.input(), empty);
  }
  type("/笔记  会后补充材料 ");
  bar.submit();
  EXPECT_EQ(bar.input(), "");
  // A note goes straight into the transcript, trimmed, and asks nothing.
  EXPECT_TRUE(tc.entries().back()->isNote);
  EXPECT_EQ(tc.entries().back()->text, "会后补充材料");
  // Ctrl+Enter sends from anywhere.
  type("再问一次");
  EXPECT_TRUE(bar.handleKey(Qt::Key_Return, Qt::ControlModifier));
  settleAnswers(++sent);
  // Six cases and this question make 7 requests, which proves that the empty commands and the note
  // sent none.
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(AiBarTest, FailuresBecomeTheAnswer) {
  // A meeting without lines: the client's own message.
  type("/提问 讲了什么？");
  bar.submit();
  // settleAnswers would not do here, since no request is going to reach the server.
  ASSERT_TRUE(waitUntil([&] { return bar.busy() == 0; }));
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(aiTexts(), (QStringList{"ask:讲了什么？", "answer:⚠️ 转写内容为空"}));

  final(kOthers, "有内容了");
  // Replaces the standing answer from the constructor, so this question meets a server error.
  server.answer("POST", "/chat/completions", ScriptedAnswer::json(500, "{\"error\":\"down\"}"));
  type("总结一下");
  bar.submit();
  settleAnswers(1);
  // Just the start is compared; what follows the status code is left open.
  EXPECT_TRUE(aiTexts().last().startsWith("answer:⚠️ 大模型返回 500")) << aiTexts().last().toStdString();
}

TEST_F(AiBarTest, CustomPrompt) {
  type("/自定义");
  bar.submit();
  // No request or answer marks the end of this path, so the event loop is run before looking at
  // the toast.
  FakeClock::settle();
  EXPECT_EQ(toasts, QStringList{"warn:尚未设置自定义提示词（设置 → 自定义提示词）"});
  EXPECT_TRUE(tc.entries().empty());

  prefs.values.insert(kCustomPromptKey, "  用三句话总结  ");
  final(kOthers, "内容");
  type("/custom 只看结论");
  bar.submit();
  settleAnswers(1);
  // The stored prompt is trimmed and becomes the system message. "/custom" works as another name
  // for the same command.
  EXPECT_EQ(messages(0).first, "用三句话总结");
  EXPECT_EQ(aiTexts(), (QStringList{"ask:自定义：只看结论", "answer:回答"}));
}

TEST_F(AiBarTest, RollingContextSummarisesOlderLinesOnce) {
  // About 20,000 characters of transcript in lines of 100.
  // Lines of different letters, so that no two look alike to the transcript's duplicate check.
  quint32 seed = 12345;
  // With the 6 characters of "说话人A: " each line has 96, or 97 with its line break, so 200 lines
  // come to 19,400 and overrun the 16,000 limit checked below.
  for (int i = 0; i < 200; ++i) {
    std::string text;
    for (int k = 0; k < 90; ++k) {
      // A small generator with a fixed start gives the same text on every run. The unsigned
      // product wraps by definition, and the letter comes from the top byte because the low bits
      // of such a sequence repeat quickly.
      seed = seed * 1664525u + 1013904223u;
      text += char('a' + (seed >> 24) % 26);
    }
    advance(3000);
    final(kOthers, text, i * 1000, i * 1000 + 900);
  }
  const QStringList lines = bar._liveTranscriptLines();
  ASSERT_EQ(lines.size(), 200);
  const qsizetype cut = AiRollingContext::recentCut(lines);
  qsizetype recent = 0;
  for (qsizetype i = cut; i < lines.size(); ++i) recent += lines[i].size() + 1;
  // The two checks pin the cut from both sides: the recent lines fit, and one more would not. At
  // 97 characters a line, 164 lines make 15,908 and 165 make 16,005, so the cut falls at 36.
  EXPECT_LE(recent, 16'000);
  EXPECT_GT(recent + lines[cut - 1].size() + 1, 16'000);

  // Used up by the first request, the summary; the question after it gets the standing answer.
  server.answerOnce("POST", "/chat/completions", ScriptedAnswer::json(200, chatAnswer("早先讨论了开场")));
  type("/提问 进展如何？");
  bar.submit();
  settleAnswers(2);
  // First the older lines are folded into the summary, then the question goes out.
  const auto [compressSystem, compressUser] = messages(0);
  // With no earlier summary the placeholder stands in its place, and the new text starts at the
  // oldest line.
  EXPECT_TRUE(compressUser.startsWith("已有摘要：\n（无）\n\n新增转写：\n" + lines[0] + "\n"))
      << compressUser.toStdString();
  // The last line to be summarised is the one just before the cut, so no line is lost or sent
  // twice.
  EXPECT_TRUE(compressUser.endsWith(lines[cut - 1])) << compressUser.toStdString();
  const QString context = "【较早内容的摘要】\n早先讨论了开场\n\n【最近的转写】\n" + lines.mid(cut).join('\n');
  EXPECT_EQ(messages(1).second, "会议转写：\n" + context + "\n\n\n问题：进展如何？");
  // Counts the lines already covered by the summary, and is also the index of the first line sent
  // word for word.
  EXPECT_EQ(bar.rollingContext().upto(), cut);

  // A second question with no new lines: the same context, no new summary.
  type("/提问 还有呢？");
  bar.submit();
  // Two requests before and one now: a second summary would have made it 4.
  settleAnswers(3);
  EXPECT_EQ(messages(2).second, "会议转写：\n" + context + "\n\n\n问题：还有呢？");

  // Another session starts again from nothing.
  sessionId = 8;
  // The transcript is the same; the changed session id alone discards the summary. The fourth
  // request is therefore a new summary and the fifth the question.
  server.answerOnce("POST", "/chat/completions", ScriptedAnswer::json(200, chatAnswer("新的摘要")));
  type("/提问 再来");
  bar.submit();
  settleAnswers(5);
  EXPECT_TRUE(messages(3).second.startsWith("已有摘要：\n（无）"));
}

TEST_F(AiBarTest, ContextThatFitsHasNoHeadings) {
  final(kSelf, "我先说", 0, 500);
  final(kOthers, "好的", 600, 900);
  // The translation is trimmed and added after a slash, so the line reads "好的 / OK".
  entries().back()->translation = " OK ";
  type("/提问 谁先说的？");
  bar.submit();
  settleAnswers(1);
  // A short transcript goes out whole in a single request, with neither the summary nor the
  // recent-lines heading.
  EXPECT_EQ(messages(0).second, "会议转写：\n我: 我先说\n说话人A: 好的 / OK\n\n\n问题：谁先说的？");
  // Notes, markers and AI entries stay out of the context.
  tc.addManualNote("只给自己看");
  tc.addSegmentMarker("分段 2");
  EXPECT_EQ(bar._liveTranscriptLines(), (QStringList{"我: 我先说", "说话人A: 好的 / OK"}));
}

TEST_F(AiBarTest, PastingAnImageOrText) {
  // Pasted images are stored below the data folder, so the home folder must be redirected before
  // the first paste.
  TempHome home;
  MethodChannel clipboardHost(QStringLiteral("orvelle/clipboard"), ChannelEnd::Host);
  bool hasImage = true;
  clipboardHost.setHandler([&](const QString&, const QVariant& args, MethodReply reply) {
    // A reply of false says there is no image, and the paste then falls back to the clipboard's
    // text.
    if (!hasImage) return reply(MethodResult::success(false));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The bar chooses the path and the host writes the file there; the reply says whether the save
    // worked.
    reply(MethodResult::success(image.save(args.toMap()["path"].toString(), "PNG")));
  });
  MethodChannel ocrHost(QStringLiteral("orvelle/ocr"), ChannelEnd::Host);
  ocrHost.setHandler(
      [](const QString&, const QVariant&, MethodReply reply) { reply(MethodResult::success(" 幻灯片 ")); });

  final(kOthers, "看这张图", 0, 3000);
  EXPECT_TRUE(bar.handleKey(Qt::Key_V, Qt::ControlModifier));
  ASSERT_TRUE(waitUntil([&] { return tc.entries().back()->screenshotPath.has_value(); }));
  const auto& shot = tc.entries().back();
  // The folder is named after the session, which is 7 in this fixture.
  EXPECT_TRUE(shot->screenshotPath->startsWith(home.dataDir() + "/screenshots/7/"));
  EXPECT_TRUE(QFileInfo(*shot->screenshotPath).size() > 0);
  EXPECT_EQ(shot->text, "幻灯片");
  // The picture takes its time from the end of the last spoken line, 3000 ms.
  EXPECT_EQ(shot->endMs, 3000);
  EXPECT_EQ(toasts, QStringList{"ok:已添加图片"});
  EXPECT_EQ(actions, QStringList{"ensureAudio"});

  // Text on the clipboard goes in at the selection, the caret after it.
  hasImage = false;
  clipboard = "预算";
  type("讨论的问题");
  // Positions 2 to 4 cover "的问". The two pasted characters replace them and the caret lands at 2 +
  // 2 = 4.
  bar.setSelection(2, 4);
  int caret = -1;
  QObject::connect(&bar, &AiBarState::caretRequested, [&](int p) { caret = p; });
  bar.paste();
  ASSERT_TRUE(waitUntil([&] { return caret >= 0; }));
  EXPECT_EQ(bar.input(), "讨论预算题");
  EXPECT_EQ(caret, 4);
  // No session: straight to the text, at the end without a selection.
  sessionId.reset();
  // -1 stands for no selection, so the text is added at the end.
  bar.setSelection(-1, -1);
  caret = -1;
  bar.paste();
  ASSERT_TRUE(waitUntil([&] { return caret >= 0; }));
  EXPECT_EQ(bar.input(), "讨论预算题预算");
  // Still the one file from the image paste; the two text pastes left nothing behind.
  EXPECT_EQ(QDir(home.dataDir() + "/screenshots/7").entryList(QDir::Files).size(), 1);
}

TEST_F(AiBarTest, APastedImageThatIsNotAddedLeavesNoFile) {
  TempHome home;
  MethodChannel clipboardHost(QStringLiteral("orvelle/clipboard"), ChannelEnd::Host);
  QString written;
  clipboardHost.setHandler([&](const QString&, const QVariant& args, MethodReply reply) {
    written = args.toMap()["path"].toString();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    reply(MethodResult::success(image.save(written, "PNG")));
  });
  // The panel goes away while the image's text is being recognised.
  bool mounted = true;
  MethodChannel ocrHost(QStringLiteral("orvelle/ocr"), ChannelEnd::Host);
  ocrHost.setHandler([&](const QString&, const QVariant&, MethodReply reply) {
    // The image is already on disk when recognition starts, so its absence at the end means it was
    // deleted.
    EXPECT_TRUE(QFileInfo::exists(written));
    mounted = false;
    reply(MethodResult::success("幻灯片"));
  });
  // A second bar is needed because the mounted check has to be in the panel before the bar is
  // built. It shares the fixture's transcript and toasts.
  AiBarPanel p = panel();
  p.mounted = [&] { return mounted; };
  AiBarState leaving{p};
  leaving.paste();
  ASSERT_TRUE(waitUntil([&] { return !mounted; }));
  // The wait above ends inside the recognition handler; this lets the paste carry on from the
  // reply and clean up.
  FakeClock::settle();
  EXPECT_FALSE(written.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(written)) << "no entry shows it";
  EXPECT_TRUE(tc.entries().empty());
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(AiBarTest, ToolsNotesAndGallery) {
  QStringList ids;
  for (const QVariant& t : bar.tools()) ids << t.toMap()["tooltip"].toString();
  EXPECT_EQ(ids, (QStringList{"热词", "截图", "截图册", "总结", "笔记", "新建分段"}));

  bar.runTool("gallery");
  EXPECT_EQ(toasts, QStringList{"warn:这次会议还没有截图：点「截图」或按快捷键试试"});
  tc.addScreenshot("/tmp/one.png", "一", 65'000);
  tc.entries().back()->createdAt = 0;
  tc.addScreenshot("/tmp/two.png", "二", 70'000);
  bar.runTool("gallery");
  ASSERT_EQ(gallery.size(), 2);
  // 65,000 ms is one minute and five seconds. With the creation time set to 0 the label holds just
  // that offset.
  EXPECT_EQ(gallery[0], (ScreenshotShot{"/tmp/one.png", "01:05"}));
  EXPECT_EQ(gallery[1].path, "/tmp/two.png");
  // This entry keeps its real creation time, so the expected label is computed from it and not
  // written out.
  EXPECT_EQ(gallery[1].label, screenshotTimeLabel(70'000, tc.entries().back()->createdAt));

  noteAnswer = "  会后补充  ";
  bar.runTool("note");
  ASSERT_TRUE(waitUntil([&] { return tc.entries().back()->isNote; }));
  EXPECT_EQ(tc.entries().back()->text, "会后补充");
  noteAnswer.reset();
  bar.runTool("note");
  FakeClock::settle();
  // Two screenshots and one note; the cancelled dialog added nothing.
  EXPECT_EQ(tc.entries().size(), 3);

  bar.runTool("hotword");
  bar.runTool("shot");
  bar.runTool("segment");
  EXPECT_EQ(actions, (QStringList{"hotword", "shot", "segment"}));

  // The summary button takes what stands in the input as its scope.
  final(kOthers, "内容");
  type("第二部分");
  bar.runTool("summary");
  settleAnswers(1);
  // The typed text becomes the scope, as if "/总结 第二部分" had been sent.
  EXPECT_EQ(aiTexts().mid(0, 1), QStringList{"ask:总结：第二部分"});
  EXPECT_TRUE(messages(0).second.endsWith("只聚焦/总结以下范围：第二部分"));
}

}  // namespace
