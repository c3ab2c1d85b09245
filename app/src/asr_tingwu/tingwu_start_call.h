// Tingwu's start record, as the bridge call "api::stream::start_tingwu" takes it, and that call.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core_client/core_stream.h"
#include "core_client/records.h"

namespace parlivo {

class CallArgs;
class CoreClient;

struct TingwuStartConfig {
  QString accessKeyId;
  QString accessKeySecret;
  QString appKey;
  QString region;
  QString sourceLanguage;
  QStringList languageHints;
  QStringList translationTargets;
  quint32 outputLevel = 1;
  bool diarizationEnabled = false;
  quint32 speakerCount = 0;
  std::optional<QString> phraseId;
  std::optional<QString> securityToken;
  bool operator==(const TingwuStartConfig&) const = default;
};

// The record's members on the bridge (core_client/call_args.h).
void writeRecord(CallArgs& args, const TingwuStartConfig& c);

// The channel's stream of Tingwu's lines; it fails when the start call does.
std::unique_ptr<LineStream> startTingwu(CoreClient& core, const TingwuStartConfig& config, SpeakerTag tag);

}  // namespace parlivo
