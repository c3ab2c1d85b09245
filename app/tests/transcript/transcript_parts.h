// The transcript's parts wired as the controller wires them, over a plain list of entries
// instead of the controller: what they store and how often they tell the listeners is counted.
#pragma once

#include "asr/asr_provider_table.h"
#include "fake_entries.h"
#include "transcript/echo_memory.h"
#include "transcript/final_pipeline.h"
#include "transcript/sentence_numbers.h"
#include "transcript/speaker_labeller.h"
#include "transcript/transcript_intake.h"
#include "transcript/usage_record.h"
#include "transcript_fixture.h"

namespace parlivo::testing {

class TranscriptPartsTest : public ::testing::Test {
 protected:
  void feed(const json& line, SpeakerTag tag) { intake.handle(QByteArray::fromStdString(line.dump()), tag); }
  void feed(const char* line, SpeakerTag tag) { intake.handle(QByteArray(line), tag); }

  std::shared_ptr<FakeCoreBinding> binding = std::make_shared<FakeCoreBinding>();
  CoreClient core{binding};
  FakeClock clock;
  FakePreferences prefs;
  FakeEntries entries;
  LiveLines lines;
  SentenceNumbers numbers{entries.list};
  UsageRecord usage{clock, prefs, [this] { return entries.session; }};
  EchoMemory echo{entries, clock};
  SpeakerLabeller labeller{entries, core};
  FinalPipeline pipeline{entries, lines, numbers, echo, labeller, clock};
  TranscriptIntake intake{entries, lines, numbers, echo, labeller, pipeline, usage, clock, makeAsrEventReaders()};
};

}  // namespace parlivo::testing
