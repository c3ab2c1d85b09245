// The binding to the core library loaded into this process (liborvelle_core.so).
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core_client/core_binding.h"

namespace parlivo {

class GatheredEvents;

// Opening or checking the core failed; start-up cannot go on.
class CoreStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CoreLibrary;

class NativeCoreBinding final : public CoreBinding {
 public:
  // Finds and opens the core: $ORVELLE_CORE_LIB_DIR/liborvelle_core.so when that variable is set
  // and the file exists, else the library name through the loader (the host links the core, so
  // it is normally in the process already). Checks the interface hash against the one this
  // interface was built for. Throws CoreStateError naming every location tried, on a hash
  // mismatch, and when called a second time in the process.
  static std::shared_ptr<NativeCoreBinding> open();

  // Where the library was found (for diagnostics).
  const QString& location() const;

  void call(const char* function, const QByteArray& argsJson, CoreReply reply,
            std::shared_ptr<CoreSink> sink = nullptr) override;
  bool callAndWait(const char* function, const QByteArray& argsJson, int timeoutMs) override;

  ~NativeCoreBinding() override;

 private:
  explicit NativeCoreBinding(std::unique_ptr<CoreLibrary> lib);
  std::unique_ptr<CoreLibrary> lib_;
  // The gatherings of sinks that gather their events, one per wait: the sinks that share one are
  // delivered in the same turns.
  std::mutex gatheringsMu_;
  std::map<int, std::shared_ptr<GatheredEvents>> gatherings_;
};

}  // namespace parlivo
