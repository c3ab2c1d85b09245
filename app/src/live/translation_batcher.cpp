/*
 * Fills in the missing translations of final captions. schedule() restarts a debounce timer whose
 * tick runs translatePending(), which picks a bounded batch from the transcript, has its entries
 * translated one after another, and stores, saves and announces each result. translating_ keeps
 * two batches from overlapping, and failures_ counts the failed tries of an entry so that it drops
 * out of later batches at the limit.
 */
#include "live/translation_batcher.h"

#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "live/live_services.h"
#include "live/stream_opener.h"

namespace parlivo {

TranslationBatcher::TranslationBatcher(const LiveServices& services, StreamOpener& opener,
                                       std::function<LlmConfig()> loadLlmConfig, Translate translate)
    : opener_(opener),
      clock_(services.clock),
      timings_(services.timings),
      transcript_(services.transcript),
      life_(services.life),
      loadLlmConfig_(std::move(loadLlmConfig)),
      translate_(std::move(translate)) {}

TranslationBatcher::~TranslationBatcher() = default;

void TranslationBatcher::schedule() {
  if (opener_.translationTarget().isEmpty() || !life_->mounted) return;
  // Replacing the timer drops the one still waiting, so a burst of changes leads to one batch
  // after the last of them.
  timer_ = clock_.start(Millis(timings_.translationDebounceMs), false,
                        [this] { detach(translatePending(), "caption translation"); });
}

// Cancels only a waiting timer; a batch that is already running goes on.
void TranslationBatcher::stop() { timer_.reset(); }

int TranslationBatcher::failures(const EntryRef& entry) const {
  for (const auto& [weak, count] : failures_)
    if (weak.lock() == entry) return count;
  return 0;
}

void TranslationBatcher::countFailure(const EntryRef& entry) {
  // Entries are held weakly, so counts of entries that no longer exist are cleared here and the
  // list does not grow with them.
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
  if (translating_ || opener_.translationTarget().isEmpty() || !life_->mounted) co_return;
  const LiveTimings& timings = timings_;
  TranscriptController* transcript = &transcript_;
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
  // A copy of its own, so that the flag can be read after a wait even if the batcher is gone by
  // then.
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
  // Copied once, so the whole batch goes into one language even if an opener sets another target
  // during the waits.
  const QString target = opener_.translationTarget();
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
    // The entry may have left the transcript during the wait; the batch's reference keeps it
    // alive, but it must not be saved again.
    if (result == entry->translation || !transcript->contains(entry)) continue;
    entry->translation = result;
    transcript->persist(entry);
    transcript->entryChanged(entry);
  }
  translating_ = false;
}

}  // namespace parlivo
