// Memories of recent finals: the duplicate test, the echo tests of the microphone channel
// (text similarity and level correlation) and the retraction of microphone lines that echoed a
// system-audio final. Also keeps the normalised forms of the last few texts it was asked about,
// which one final asks for many times.
#pragma once

#include <QString>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "transcript/entry_access.h"
#include "transcript/live_lines.h"
#include "transcript/transcript_text.h"

namespace parlivo {

class Clock;

class EchoMemory {
 public:
  // A text's normalised form, and its bigrams and their signature once asked for.
  struct Normalized {
    QString text;
    QString norm;
    const transcript::Bigrams& bigrams() const {
      if (!grams) grams = transcript::_bigrams(norm);
      return *grams;
    }
    const transcript::BigramSignature& signature() const {
      if (!sig) sig = transcript::_bigramSignature(norm);
      return *sig;
    }
    mutable std::optional<transcript::Bigrams> grams;
    mutable std::optional<transcript::BigramSignature> sig;
  };
  using NormRef = std::shared_ptr<const Normalized>;

  EchoMemory(EntryAccess& entries, Clock& clock);

  NormRef normalized(const QString& text) const;
  // The latest level of a channel; both channels' levels are kept in pairs for the bleed test.
  void onLevel(SpeakerTag tag, double level);

  // A final of the channel within the last 25 s whose text is at least 90 % similar.
  EntryRef findDuplicateFinal(SpeakerTag tag, const QString& text) const;
  void rememberFinal(SpeakerTag tag, const EntryRef& entry);
  // A system-audio final, for the echo test of the microphone.
  void rememberOther(const QString& text);
  // The microphone line repeats a system-audio final of the last 10 s.
  bool isEcho(const QString& text);
  // The microphone's level follows the system audio's: the loudspeaker is being heard.
  bool isBleed() const;
  // Retracts the microphone lines of the last 10 s that echoed this system-audio final.
  void dropEchoEntries(const QString& text);

  // Drops the remembered finals whose entries are no longer in the transcript / all of them.
  void forgetRemovedFinals();
  void forgetFinals() { recentFinals_.clear(); }
  // A new session: no system-audio finals and no levels.
  void reset();

 private:
  struct OtherMemory {
    qint64 at = 0;
    NormRef text;
  };
  struct FinalMemory {
    qint64 at = 0;
    EntryRef entry;
    NormRef text;  // of the entry's text when it was remembered
    SpeakerTag source = SpeakerTag::Others;
  };

  EntryAccess& entries_;
  Clock& clock_;
  mutable std::array<NormRef, 4> normCache_;
  mutable size_t normNext_ = 0;
  std::deque<OtherMemory> recentOthers_;
  std::deque<FinalMemory> recentFinals_;
  PerChannel<double> levels_;
  std::deque<std::pair<double, double>> levelPairs_;  // (microphone, system audio)
};

}  // namespace parlivo
