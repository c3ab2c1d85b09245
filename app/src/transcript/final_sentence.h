// A final sentence as the pipeline reads it, in the shape of the providers' finals: the result,
// its times, its words' times, the next partial that came with it and the provider's speaker
// label. A provider's event reader fills one in for each final it hands on.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace parlivo {

struct FinalSentence {
  struct Word {
    bool hasText = false;
    qint64 startTime = 0;
    qint64 endTime = 0;
  };
  QString result;
  qint64 beginTime = 0;
  qint64 time = 0;
  std::vector<Word> words;
  QString stash;                     // the next partial, sent with the final
  std::optional<QString> speakerId;  // the provider's label
  QByteArray resultUtf8;             // the result in UTF-8, as the reader met it; empty elsewhere
};

}  // namespace parlivo
