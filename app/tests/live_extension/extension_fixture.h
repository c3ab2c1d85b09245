// The live panel's extension parts on a fake core, a fake clock and a transcript, with a
// recording stand-in for the extension server.
#pragma once

#include <gtest/gtest.h>

#include "../transcript/transcript_fixture.h"
#include "extension_server/extension_bridge.h"

namespace parlivo::testing {

class RecordingBridge final : public ExtensionBridge {
 public:
  struct Status {
    bool transcribing;
    std::optional<QString> title;
    std::optional<QString> sessionId;
    bool operator==(const Status&) const = default;
  };
  int clients() const override { return clientCount; }
  bool autoAnnounce() const override { return announce; }
  void updateStatus(bool transcribing, std::optional<QString> title, std::optional<QString> sessionId) override {
    statuses.push_back({transcribing, std::move(title), std::move(sessionId)});
  }
  void caption(const BridgeCaption& line) override { captions.push_back(line); }
  void announceNow(bool autoSend) override { announces.push_back(autoSend); }

  int clientCount = 1;
  bool announce = true;
  std::vector<Status> statuses;
  std::vector<BridgeCaption> captions;
  std::vector<bool> announces;
};

}  // namespace parlivo::testing
