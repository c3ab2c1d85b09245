// The generic provider's settings (a WebSocket service of the user's own, which answers with
// plain text) and its bridge call, "api::stream::start_streaming".
#pragma once

#include <QString>
#include <memory>

#include "core_client/core_stream.h"
#include "core_client/records.h"

namespace parlivo {

class CoreClient;

struct GenericStartConfig {
  QString url;    // the service's address
  QString token;  // its token
  bool operator==(const GenericStartConfig&) const = default;
};

// The channel's stream of the service's lines; it fails when the start call does.
std::unique_ptr<LineStream> startStreaming(CoreClient& core, const QString& address, const QString& token,
                                           SpeakerTag tag);

}  // namespace parlivo
