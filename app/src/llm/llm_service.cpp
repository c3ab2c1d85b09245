/*
 * Builds the messages for each kind of question and sends them through one shared request path.
 * The public calls differ in their system prompt and in how they assemble the user text, and
 * `_chat` does the network work and the reading of the answer. Calls that work on transcript lines
 * first join them into one bounded text and stop if nothing is left. No state is kept between
 * calls, so a running summary has to be passed in again each time.
 */
#include "llm/llm_service.h"

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "llm/ai_templates.h"
#include "net/net_errors.h"

namespace parlivo {
namespace {

using Json = nlohmann::ordered_json;

const QString kChatPrompt = QStringLiteral("你是简洁准确的中文助理。本次提问未附带会议内容。");
const QString kAskPrompt = QStringLiteral(
    "你是会议助手。只根据给定的会议转写回答问题；转写里没有的信息请回答“转写中未提及”，不要编造。"
    "用简体中文、以 Markdown 回答（可用列表/加粗），必要时引用原话。");
const QString kCompressPrompt = QStringLiteral(
    "你是会议记录压缩器。把「已有摘要」与「新增转写」合并为一份更新后的要点摘要：中文、分条、简洁；"
    "保留人物姓名、数字、结论与待办。只输出摘要本身，不要多余说明。");

QList<ChatMessage> twoMessages(const QString& system, const QString& user) {
  return {ChatMessage{QStringLiteral("system"), system}, ChatMessage{QStringLiteral("user"), user}};
}

// Null becomes empty text, which `_chat` then reports as an empty answer. Content that is not a
// string, such as an array of parts, is kept as its JSON text.
QString textForm(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump());
}

}  // namespace

HttpLimits LlmService::limits{std::chrono::seconds(15), std::chrono::seconds(120), std::chrono::seconds(180),
                              4 * kMiB};

QString LlmService::_transcript(const QStringList& lines) {
  QString out;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    // The newline counts too: with 39,990 units collected, a line of 9 just fits and a line of 10
    // ends the text. It stops instead of skipping ahead to shorter lines, so the result has no gap
    // in the middle.
    if (out.size() + line.size() + 1 > kTranscriptLimit) break;
    out += line;
    out += QLatin1Char('\n');
  }
  return out;
}

QString LlmService::_endpoint(const QString& baseUrl) { return joinUrl(baseUrl, QStringLiteral("/chat/completions")); }

// The parameters are taken by value because the coroutine is suspended during the request, when a
// caller's own objects may be gone.
QCoro::Task<QString> LlmService::_chat(LlmConfig config, QList<ChatMessage> messages) {
  // Checked before the request is built, so a missing key gives its own message and opens no
  // connection.
  if (config.apiKey.isEmpty())
    throw LlmException(QStringLiteral("AI 暂不可用：未获取到服务端下发的密钥（请联网后重新打开应用）"));
  Json list = Json::array();
  for (const ChatMessage& m : messages) {
    Json item = Json::object();
    item["role"] = m.role.toStdString();
    item["content"] = m.content.toStdString();
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["model"] = config.model.toStdString();
  body["messages"] = std::move(list);
  body["temperature"] = 0.3;
  body["stream"] = false;
  const QByteArray bytes = QByteArray::fromStdString(body.dump());
  HttpHeaders headers{{"Content-Type", "application/json; charset=utf-8"},
                      {"Authorization", "Bearer " + config.apiKey.toUtf8()}};
  try {
    HttpClient client;
    const HttpResponse response = co_await client.post(QUrl(_endpoint(config.baseUrl)), bytes, headers, limits);
    const QString text = decodeUtf8Strict(response.body);
    // The body is decoded before the status is judged, so that the message can carry the server's
    // own explanation. It is inserted last, which leaves any "%1" within it untouched.
    if (response.status < 200 || response.status > 299)
      throw LlmException(QStringLiteral("大模型返回 %1: %2").arg(response.status).arg(text));
    const Json answer = parseJson(text);
    if (!answer.is_object()) throw FormatError(QStringLiteral("the answer is not a JSON object"));
    auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty())
      throw LlmException(QStringLiteral("大模型返回为空: ") + text);
    QString content;
    const Json& first = choices->front();
    // A missing or oddly shaped part is not an error here: the content stays empty and the check
    // below reports it.
    if (first.is_object())
      if (auto message = first.find("message"); message != first.end() && message->is_object())
        if (auto c = message->find("content"); c != message->end()) content = textForm(*c);
    content = content.trimmed();
    if (content.isEmpty()) throw LlmException(QStringLiteral("大模型返回空内容"));
    co_return content;
  } catch (const LlmException&) {
    // Already worded for the user, so it passes unchanged; without this clause the handler below
    // would wrap it in a second message.
    throw;
  } catch (const std::exception& e) {
    throw LlmException(QStringLiteral("调用大模型失败: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<QString> LlmService::chat(LlmConfig config, QString question) {
  const QString q = question.trimmed();
  if (q.isEmpty()) throw LlmException(QStringLiteral("内容为空"));
  co_return co_await _chat(config, twoMessages(kChatPrompt, q));
}

QCoro::Task<QString> LlmService::ask(LlmConfig config, QStringList lines, QString question) {
  const QString transcript = _transcript(lines);
  if (transcript.isEmpty()) throw LlmException(QStringLiteral("转写内容为空"));
  const QString user = QStringLiteral("会议转写：\n") + transcript + QStringLiteral("\n\n问题：") + question.trimmed();
  co_return co_await _chat(config, twoMessages(kAskPrompt, user));
}

// The scope is added after the transcript and outside its length limit, so a long meeting cannot
// push it out.
QCoro::Task<QString> LlmService::template_(LlmConfig config, QString systemPrompt, QStringList lines, QString scope) {
  const QString transcript = _transcript(lines);
  if (transcript.isEmpty()) throw LlmException(QStringLiteral("转写内容为空"));
  QString user = QStringLiteral("会议转写：\n") + transcript;
  const QString s = scope.trimmed();
  if (!s.isEmpty()) user += QStringLiteral("\n\n只聚焦/总结以下范围：") + s;
  co_return co_await _chat(config, twoMessages(systemPrompt, user));
}

QCoro::Task<QString> LlmService::summarize(LlmConfig config, QStringList lines, QString scope) {
  co_return co_await template_(config, aiTemplates().front().prompt, lines, scope);
}

QCoro::Task<QString> LlmService::compress(LlmConfig config, QString summary, QString newText) {
  // The first round has no summary yet, and the placeholder keeps that section of the prompt from
  // being empty.
  const QString previous = summary.trimmed().isEmpty() ? QStringLiteral("（无）") : summary;
  const QString user = QStringLiteral("已有摘要：\n") + previous + QStringLiteral("\n\n新增转写：\n") + newText;
  co_return co_await _chat(config, twoMessages(kCompressPrompt, user));
}

QCoro::Task<QString> LlmService::translate(LlmConfig config, QString text, QString targetLanguage) {
  // Changes only this call's copy of the configuration.
  if (config.model.isEmpty()) config.model = kTranslateModel;
  const QString system = QStringLiteral("你是专业同传翻译。把用户给的字幕翻译成") + targetLanguage +
                         QStringLiteral("，只输出译文，不要解释、不要加引号。");
  co_return co_await _chat(config, twoMessages(system, text));
}

}  // namespace parlivo
