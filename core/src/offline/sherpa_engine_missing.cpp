// Builds without sherpa-onnx: the offline engine can never be created.
#include "offline/engine.h"

namespace orvelle::offline {

Result<std::unique_ptr<Engine>> create_sherpa_engine(const std::filesystem::path&, const std::filesystem::path&) {
  return Error("sherpa-onnx is not built in").context("create offline speaker diarization");
}

}  // namespace orvelle::offline
