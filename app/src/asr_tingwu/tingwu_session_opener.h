// Opens Tingwu's sessions: with temporary credentials in place of the configured key pair, a
// source language of its own table (else "multilingual"), and the vocabulary id of the hot
// words, which are synchronised with the service before the channels open and whose id is kept
// in the preferences ("ov-phrase-id") from one launch to the next.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <any>
#include <optional>

#include "asr_seam/asr_session_opener.h"

namespace parlivo {

class TingwuSessionOpener final : public AsrSessionOpener {
 public:
  explicit TingwuSessionOpener(AsrOpenerHost& host) : host_(host) {}

  void restore() override;
  // Synced with a vocabulary id, else failed (no words, no credentials, a failure).
  QCoro::Task<HotwordSync> syncHotwords(std::any start) override;
  // No credentials: no stream, and the panel's network problem with a toast.
  QCoro::Task<OpenedStream> open(std::any start, SpeakerTag tag) override;

  // Synchronises the hot words with Tingwu: their vocabulary id, or none (no words, no
  // credentials, a failure). `start` is Tingwu's start record.
  QCoro::Task<std::optional<QString>> ensurePhraseId(std::any start);
  const std::optional<QString>& phraseId() const { return phraseId_; }

 private:
  AsrOpenerHost& host_;
  std::optional<QString> phraseId_;
};

}  // namespace parlivo
