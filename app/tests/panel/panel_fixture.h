// The live panel's state over a real live session controller on a scripted core, a fake clock
// and a fake platform. The recognition configuration is the test's (by default the generic
// provider without an address: a start ends in "未配置").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core_client/core_client.h"
#include "fake_clock.h"
#include "fake_core_binding.h"
#include "fake_platform.h"
#include "live/live_session_controller.h"
#include "panel/subtitle_panel_state.h"

// GoogleTest looks for PrintTo by argument type, so this has to sit in the global namespace, where
// QString is declared. With it a failed comparison shows the text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace parlivo::testing {

using nlohmann::json;

// Member order carries ownership here: core is built from binding, and controller and panel keep
// pointers or references to clock and platform, so those are declared first and destroyed last.
class PanelFixture : public ::testing::Test {
 public:
  // The canned replies are registered before the controller exists, so even its first calls find
  // an answer. loadConfig reads config when it is called, which lets a test change config up to
  // the moment it starts a session.
  PanelFixture() {
    binding->reply(QStringLiteral("api::storage::begin_session"), 7);
    binding->reply(QStringLiteral("api::storage::list_sessions"), json::array());
    binding->reply(QStringLiteral("api::storage::list_segments"), json::array());
    binding->reply(QStringLiteral("api::storage::session_transcripts"), json::array());
    binding->reply(QStringLiteral("api::storage::create_segment"), 1);
    binding->reply(QStringLiteral("api::diarize::take_diar_merges"), json::array());
    LiveSessionDeps deps;
    deps.core = core;
    deps.platform = &platform;
    deps.clock = &clock;
    deps.loadConfig = [this] { return config; };
    deps.loadRawConfig = [] { return Json::object(); };
    deps.ensureToken = []() -> QCoro::Task<AsrTokenResult> { co_return AsrTokenResult{}; };
    deps.loadLlmConfig = [] { return LlmConfig{}; };
    deps.translate = [](LlmConfig, QString, QString) -> QCoro::Task<QString> { co_return QString(); };
    controller = std::make_unique<LiveSessionController>(std::move(deps));
    panel = std::make_unique<SubtitlePanelState>(controller.get(), clock);
  }
  ~PanelFixture() override {
    // The panel holds a raw pointer to the controller and goes first. A derived fixture may have
    // reset it already, and a second reset does nothing.
    panel.reset();
    controller->dispose();
    controller.reset();
    FakeClock::settle();
  }

  TranscriptController& transcript() { return *controller->transcript(); }
  void line(SpeakerTag tag, const json& j) { transcript().handle(QString::fromStdString(j.dump()), tag); }
  // A Tingwu final with the provider's speaker label.
  void say(SpeakerTag tag, const std::string& text, const std::string& label = "") {
    // Successive finals lie 1.5 s of fake time apart, though their payload times are both 0.
    clock.advance(Millis(1500));
    json payload = {{"result", text}, {"begin_time", 0}, {"time", 0}};
    // Without a label the key is left out altogether, not sent as an empty string.
    if (!label.empty()) payload["speaker_id"] = label;
    line(tag, {{"header", {{"name", "SentenceEnd"}}}, {"payload", payload}});
  }
  // Carries no speaker_id; a test that needs a speaker on its partial builds the message through
  // line().
  void partial(SpeakerTag tag, const std::string& text) {
    line(tag, {{"header", {{"name", "TranscriptionResultChanged"}}}, {"payload", {{"result", text}}}});
  }

  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  std::shared_ptr<CoreClient> core = std::make_shared<CoreClient>(binding);
  FakeClock clock;
  FakePlatform platform;
  AsrConfig config;
  std::unique_ptr<LiveSessionController> controller;
  std::unique_ptr<SubtitlePanelState> panel;
};

}  // namespace parlivo::testing
