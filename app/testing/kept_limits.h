// The outbound calls' limits as they were when a test began, put back when it ends: tests that
// shorten or widen them leave the program's own values, whatever those are.
#pragma once

#include "config/asr_token.h"
#include "config/remote_config.h"
#include "llm/llm_service.h"
#include "net/http_client.h"
#include "webhook/update_check.h"
#include "webhook/webhook_push.h"

namespace parlivo::testing {

class KeptLimits {
 public:
  explicit KeptLimits(HttpLimits& limits) : limits_(limits), saved_(limits) {}
  ~KeptLimits() { limits_ = saved_; }
  KeptLimits(const KeptLimits&) = delete;
  KeptLimits& operator=(const KeptLimits&) = delete;

 private:
  HttpLimits& limits_;
  HttpLimits saved_;
};

// Every outbound call's limits; `setAll` gives them all the same.
struct KeptOutboundLimits {
  KeptLimits remote{RemoteConfig::limits};
  KeptLimits token{AsrTokenService::limits};
  KeptLimits llm{LlmService::limits};
  KeptLimits update{updateLimits};
  KeptLimits webhook{webhookLimits};

  static void setAll(const HttpLimits& limits) {
    RemoteConfig::limits = limits;
    AsrTokenService::limits = limits;
    LlmService::limits = limits;
    updateLimits = limits;
    webhookLimits = limits;
  }
};

}  // namespace parlivo::testing
