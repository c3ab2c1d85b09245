#include "live/translation_batcher.h"

#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "live/live_session_controller.h"
#include "live/stream_opener.h"

namespace parlivo {

TranslationBatcher::TranslationBatcher(LiveSessionController& live, std::shared_ptr<LiveLife> life,
                                       std::function<LlmConfig()> loadLlmConfig, Translate translate)
    : live_(live), life_(std::move(life)), loadLlmConfig_(std::move(loadLlmConfig)), translate_(std::move(translate)) {}

TranslationBatcher::~TranslationBatcher() = default;

void TranslationBatcher::schedule() {
  if (live_.opener().translationTarget().isEmpty() || !life_->mounted) return;
  timer_ = live_.clock().start(Millis(live_.timings().translationDebounceMs), false,
                               [this] { detach(translatePending(), "caption translation"); });
}

void TranslationBatcher::stop() { timer_.reset(); }

int TranslationBatcher::failures(const EntryRef& entry) const {
  for (const auto& [weak, count] : failures_)
    if (weak.lock() == entry) return count;
  return 0;
}

void TranslationBatcher::countFailure(const EntryRef& entry) {
  std::erase_if(failures_, [](const auto& p) { return p.first.expired(); });
  for (auto& [weak, count] : failures_) {
    if (weak.lock() == entry) {
      ++count;
      return;
    }
  }
  failures_.emplace_back(entry, 1);
}

QCoro::Task<> TranslationBatcher::translatePending() {
  if (translating_ || live_.opener().translationTarget().isEmpty() || !life_->mounted) co_return;
  const LiveTimings& timings = live_.timings();
  TranscriptController* transcript = live_.transcript();
  std::vector<EntryRef> batch;
  for (const EntryRef& e : transcript->entries()) {
    if (int(batch.size()) >= timings.translationBatch) break;
    if (!e->isFinal || e->aiKind || e->isNote || e->screenshotPath) continue;
    if (!e->translation.trimmed().isEmpty() || e->text.trimmed().isEmpty()) continue;
    if (failures(e) >= timings.translationMaxTries) continue;
    batch.push_back(e);
  }
  if (batch.empty()) co_return;

  translating_ = true;
  const std::shared_ptr<LiveLife> life = life_;
  LlmConfig config;
  try {
    config = loadLlmConfig_();
  } catch (const std::exception&) {
    translating_ = false;
    co_return;
  }
  if (config.apiKey.isEmpty()) {
    translating_ = false;
    co_return;
  }
  const QString target = live_.opener().translationTarget();
  for (const EntryRef& entry : batch) {
    QString result;
    bool failed = false;
    try {
      result = (co_await translate_(config, entry->text, target)).trimmed();
    } catch (const std::exception&) {
      failed = true;
    }
    if (!life->mounted) co_return;
    if (failed || result.isEmpty()) {
      countFailure(entry);
      continue;
    }
    if (result == entry->translation || !transcript->contains(entry)) continue;
    entry->translation = result;
    transcript->persist(entry);
    transcript->entryChanged(entry);
  }
  translating_ = false;
}

}  // namespace parlivo
