// Translation of final captions by the language model, for a provider that translates none
// itself (its opener sets the target): batches of a few untranslated finals, a short while
// after the last change of the transcript. An entry that keeps failing is given up after
// a few tries so that it never holds back the lines after it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "live/live_life.h"
#include "config/llm_config.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

class Clock;
class ClockTimer;
class StreamOpener;
struct LiveServices;
struct LiveTimings;

class TranslationBatcher {
 public:
  using Translate = std::function<QCoro::Task<QString>(LlmConfig, QString, QString)>;

  // The target language is the one `opener` found in the configuration.
  TranslationBatcher(const LiveServices& services, StreamOpener& opener, std::function<LlmConfig()> loadLlmConfig,
                     Translate translate);
  ~TranslationBatcher();

  // The transcript changed: the next batch goes after the debounce (when there is a target).
  void schedule();
  void stop();

 private:
  // Translates the next batch now.
  QCoro::Task<> translatePending();
  int failures(const EntryRef& entry) const;
  void countFailure(const EntryRef& entry);

  StreamOpener& opener_;
  Clock& clock_;
  const LiveTimings& timings_;
  TranscriptController& transcript_;
  std::shared_ptr<LiveLife> life_;
  std::function<LlmConfig()> loadLlmConfig_;
  Translate translate_;
  std::unique_ptr<ClockTimer> timer_;
  bool translating_ = false;
  std::vector<std::pair<std::weak_ptr<TranscriptEntry>, int>> failures_;
};

}  // namespace parlivo
