// A live session through the real core: a private PulseAudio daemon with null sinks as the
// computer's audio output ("meeting") and microphone ("mic"), and the controller with its real
// audio service and core client. The tests bring their loopback recognition services.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "audio/audio_service.h"
#include "config_fixture.h"
#include "core_client/core_client.h"
#include "core_client/native_core_binding.h"
#include "fake_platform.h"
#include "helpers/pulse_server.h"
#include "live/live_session_controller.h"
#include "parlivo/log.h"
#include "qwen/mock/qwen_mock.h"
#include "support/ws_server.h"
#include "test_support.h"

namespace parlivo::testing {

using orvelle::test::Child;
using orvelle::test::PulseServer;
using orvelle::test::WsTestServer;
using orvelle::test::qwen::QwenMock;

// Seconds of silence, a tone, then silence again, as mono float samples at 16 kHz.
inline std::vector<float> leadInThenTone(double silenceS, double toneS, double hz, double amp, double afterS = 0) {
  constexpr int kRate = 16000;
  std::vector<float> s(size_t(silenceS * kRate), 0.0f);
  for (int i = 0; i < int(toneS * kRate); ++i) s.push_back(float(amp * std::sin(2 * M_PI * hz * i / kRate)));
  s.resize(s.size() + size_t(afterS * kRate), 0.0f);
  return s;
}

class LiveRoadFixture : public ConfigFixture {
 protected:
  LiveRoadFixture()
      : pa_({{"meeting", "Meeting", 16000, 1, "float32le"}, {"mic", "Mic", 16000, 1, "float32le"}}),
        model_("ORVELLE_SPEAKER_MODEL", QByteArray(PARLIVO_SPEAKER_TEST_MODEL)),
        offline_("ORVELLE_DIAR_OFFLINE", QByteArray("0")),
        modelSite_("ORVELLE_MODEL_BASE_URL", QByteArray("http://127.0.0.1:9")) {
    pa_.pactl({"set-default-sink", "meeting"});
    pa_.pactl({"set-default-source", "mic.monitor"});
    // The core opens and initialises once per process.
    static const std::shared_ptr<NativeCoreBinding> binding = NativeCoreBinding::open();
    core_ = std::make_shared<CoreClient>(binding);
    static bool initialised = false;
    if (!std::exchange(initialised, true)) await(core_->initApp());
  }
  ~LiveRoadFixture() override {
    if (controller_) controller_->dispose();
    controller_.reset();
    if (core_) {
      await(core_->stopAllStreaming());
      await(core_->stopCapture());
    }
  }

  // `beforeStartUp` adds the panel's other parts (the extension's) before the start-up runs.
  LiveSessionController& make(LiveTimings timings = {},
                              const std::function<void(LiveSessionController&)>& beforeStartUp = {}) {
    LiveSessionDeps deps;
    deps.core = core_;
    deps.platform = &platform_;
    deps.ensureToken = []() -> QCoro::Task<AsrTokenResult> { co_return AsrTokenResult{}; };
    deps.timings = timings;
    controller_ = std::make_unique<LiveSessionController>(std::move(deps));
    if (beforeStartUp) beforeStartUp(*controller_);
    controller_->startUp();
    return *controller_;
  }

  QList<HistoryRow> storedRows(qint64 session) { return await(core_->sessionTranscripts(session)); }
  bool captureRunning() const { return !pa_.pactl({"list", "short", "source-outputs"}).empty(); }
  static QStringList texts(const LiveSessionController& c) {
    QStringList out;
    for (const EntryRef& e : c.transcript()->entries()) out << e->text;
    return out;
  }

  PulseServer pa_;
  ScopedEnvVar model_, offline_, modelSite_;
  std::shared_ptr<CoreClient> core_;
  FakePlatform platform_;
  std::unique_ptr<LiveSessionController> controller_;
};

}  // namespace parlivo::testing
