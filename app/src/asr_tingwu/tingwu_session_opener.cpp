/*
 * Exchanges the configured key pair for temporary credentials and keeps the vocabulary id that
 * ties the hot words to the sessions. restore() loads the id, syncHotwords() renews it and open()
 * puts it into the start record, so they need to run in that order. The coroutines take a check
 * from the host before they wait and ask it before touching the host or their own members again,
 * since the panel may be gone by then.
 */
#include "asr_tingwu/tingwu_session_opener.h"

#include "asr_tingwu/tingwu_provider.h"
#include "asr_tingwu/tingwu_start_call.h"
#include "core_client/core_client.h"
#include "hotwords/hotword_store.h"
#include "parlivo/log.h"
#include "parlivo/platform.h"

namespace parlivo {
namespace {

const QString kPhraseIdKey = QStringLiteral("ov-phrase-id");

bool isTingwuLanguage(const QString& code) {
  for (const LanguageOption& o : tingwuSourceLanguages())
    if (o.code == code) return true;
  return false;
}

}  // namespace

void TingwuSessionOpener::restore() { phraseId_ = host_.preferences().stringValue(kPhraseIdKey); }

QCoro::Task<HotwordSync> TingwuSessionOpener::syncHotwords(std::any start) {
  const std::optional<QString> phrase = co_await ensurePhraseId(std::move(start));
  co_return phrase ? HotwordSync::Synced : HotwordSync::Failed;
}

QCoro::Task<OpenedStream> TingwuSessionOpener::open(std::any start, SpeakerTag tag) {
  const std::function<bool()> current = host_.runCheck();
  const TingwuStartConfig section = std::any_cast<const TingwuStartConfig&>(start);
  const QString sourceLanguage =
      isTingwuLanguage(section.sourceLanguage) ? section.sourceLanguage : QStringLiteral("multilingual");
  const AsrTokenResult credentials = co_await host_.credentials();
  // A run that ended during the wait returns neither stream nor failure, so the panel gets no
  // error to show for it.
  if (!current()) co_return OpenedStream{};
  if (!credentials.token) {
    logLine(QStringLiteral("[asr] tingwu: no STS credentials (service unavailable)"));
    co_return OpenedStream::failed(OpenFailure::NoConnection, QStringLiteral("暂时无法获取语音凭证，请检查网络后重试"));
  }
  TingwuStartConfig config = section;
  config.accessKeyId = credentials.token->accessKeyId;
  config.accessKeySecret = credentials.token->accessKeySecret;
  config.securityToken = credentials.token->securityToken;
  config.sourceLanguage = sourceLanguage;
  config.phraseId = phraseId_;
  co_return OpenedStream{startTingwu(host_.core(), config, tag)};
}

QCoro::Task<std::optional<QString>> TingwuSessionOpener::ensurePhraseId(std::any start) {
  // The pointer form of any_cast gives null for another type, where the reference form in open()
  // throws.
  const auto* tingwu = std::any_cast<TingwuStartConfig>(&start);
  if (!tingwu) co_return std::nullopt;
  const QString region = tingwu->region;
  const QList<Hotword> words = host_.hotwords().words();
  // Without words no credentials are requested, and the id is dropped so that later sessions start
  // without a vocabulary.
  if (words.isEmpty()) {
    phraseId_.reset();
    co_return std::nullopt;
  }
  const std::function<bool()> mounted = host_.panelCheck();
  try {
    const AsrTokenResult credentials = co_await host_.credentials();
    if (!mounted()) co_return std::nullopt;
    if (!credentials.token) {
      logLine(QStringLiteral("[hotword] skipped: no STS credentials"));
      co_return std::nullopt;
    }
    HotwordSyncConfig sync;
    sync.accessKeyId = credentials.token->accessKeyId;
    sync.accessKeySecret = credentials.token->accessKeySecret;
    sync.region = region;
    sync.securityToken = credentials.token->securityToken;
    // The present id goes with the request; the one returned replaces it in memory and in the
    // preferences, where the next restore() finds it.
    const QString id = co_await host_.core().syncHotwords(sync, words, phraseId_);
    if (!mounted()) co_return std::nullopt;
    phraseId_ = id;
    host_.preferences().setValue(kPhraseIdKey, id);
    logLine(QStringLiteral("[hotword] synced phraseId=") + loggedText(id) + QStringLiteral(" (") +
            QString::number(words.size()) + QStringLiteral(" words)"));
    co_return id;
  } catch (const std::exception& e) {
    // An exception can also arrive after the panel is gone, so the check comes before phraseId_ is
    // touched.
    if (!mounted()) co_return std::nullopt;
    phraseId_.reset();
    logLine(QStringLiteral("[hotword] sync failed: ") + loggedText(e.what()));
    co_return std::nullopt;
  }
}

}  // namespace parlivo
