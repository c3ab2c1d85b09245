// Translation of final captions on the Qwen path: batches of a few untranslated finals, 800 ms
// after the last change of the transcript. An entry that keeps failing is given up after a few
// tries so that it never holds back the lines after it.
#include <algorithm>

#include "async/clock.h"
#include "async/detach.h"
#include "live/live_session_controller.h"

namespace parlivo {

// Each call replaces the waiting timer, so the debounce counts from the latest change. Without a
// target nothing is started, and a timer set earlier is left to find that out in
// _translatePending().
void LiveSessionController::_scheduleTranslations() {
  if (translationTarget_.isEmpty() || !life_->mounted) return;
  translationTimer_ = clock_.start(Millis(timings_.translationDebounceMs), false,
                                   [this] { detach(_translatePending(), "caption translation"); });
}

// An expired weak reference locks to null and so cannot match a live entry; an entry without a
// record has 0 failures.
int LiveSessionController::translationFailures(const EntryRef& entry) const {
  for (const auto& [weak, count] : translationFailures_)
    if (weak.lock() == entry) return count;
  return 0;
}

void LiveSessionController::countTranslationFailure(const EntryRef& entry) {
  std::erase_if(translationFailures_, [](const auto& p) { return p.first.expired(); });
  for (auto& [weak, count] : translationFailures_) {
    if (weak.lock() == entry) {
      ++count;
      return;
    }
  }
  translationFailures_.emplace_back(entry, 1);
}

QCoro::Task<> LiveSessionController::_translatePending() {
  // A tick during a running batch is dropped, not queued; entries left over wait for a later call
  // to _scheduleTranslations().
  if (translating_ || translationTarget_.isEmpty() || !life_->mounted) co_return;
  std::vector<EntryRef> batch;
  for (const EntryRef& e : transcript_->entries()) {
    // The limit counts picked entries, not scanned ones, so finished or given-up captions at the
    // top do not use up the batch.
    if (int(batch.size()) >= timings_.translationBatch) break;
    if (!e->isFinal || e->aiKind || e->isNote || e->screenshotPath) continue;
    if (!e->translation.trimmed().isEmpty() || e->text.trimmed().isEmpty()) continue;
    // With a limit of 3, say, an entry is tried while its count is 0, 1 or 2 and skipped from 3
    // on.
    if (translationFailures(e) >= timings_.translationMaxTries) continue;
    batch.push_back(e);
  }
  if (batch.empty()) co_return;

  translating_ = true;
  const std::shared_ptr<Life> life = life_;
  LlmConfig config;
  try {
    config = loadLlmConfig_();
  } catch (const std::exception&) {
    translating_ = false;
    co_return;
  }
  // A missing key ends the batch without counting failures, so the entries are still eligible once
  // a key is there.
  if (config.apiKey.isEmpty()) {
    translating_ = false;
    co_return;
  }
  const QString target = translationTarget_;
  for (const EntryRef& entry : batch) {
    QString result;
    bool failed = false;
    try {
      result = (co_await translate_(config, entry->text, target)).trimmed();
    } catch (const std::exception&) {
      failed = true;
    }
    // Must come before any use of a member, since the controller may be gone after the wait; only
    // the local copy of life_ is read.
    if (!life->mounted) co_return;
    // An empty answer counts as a failure too; otherwise the entry would stay untranslated and be
    // picked again without end.
    if (failed || result.isEmpty()) {
      countTranslationFailure(entry);
      continue;
    }
    if (result == entry->translation || !transcript_->contains(entry)) continue;
    entry->translation = result;
    transcript_->persist(entry);
    transcript_->entryChanged(entry);
  }
  translating_ = false;
}

}  // namespace parlivo
