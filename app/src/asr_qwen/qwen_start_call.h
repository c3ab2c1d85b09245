// Qwen's start record, as the bridge call "api::stream::start_qwen" takes it, and that call.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "core_client/core_stream.h"
#include "core_client/records.h"

namespace parlivo {

class CallArgs;
class CoreClient;

struct QwenStartConfig {
  QString url;
  QString apiKey;
  QString model;
  QStringList languageHints;
  QString vocabulary;  // JSON object of word to weight, or empty
  bool operator==(const QwenStartConfig&) const = default;
};

// The record's members on the bridge (core_client/call_args.h).
void writeRecord(CallArgs& args, const QwenStartConfig& c);

// The channel's stream of Qwen's lines; it fails when the start call does.
std::unique_ptr<LineStream> startQwen(CoreClient& core, const QwenStartConfig& config, SpeakerTag tag);

}  // namespace parlivo
