/*
 * Runs a provider's session body on the runtime and ties the channel's teardown to its end. A
 * failed runtime lookup is reported on the sink and tears down at once; otherwise the completion
 * handler logs an escaped exception and does the same teardown.
 */
#include "stream/provider_task.h"

#include "common/diag.h"

namespace orvelle::stream {

void spawn_session_task(const StartOptions& opts, SpeakerTag tag, uint64_t generation, LineSink sink,
                        std::function<awaitable<void>(LineSink)> body) {
  auto rt = opts.runtime ? opts.runtime() : runtime();
  if (!rt) {
    sink.add("[stream] " + rt.error().message());
    teardown_channels(tag, generation);
    return;  // the last hold on the sink goes here
  }
  auto held = std::make_shared<LineSink>(std::move(sink));
  (*rt)->spawn([body = std::move(body), held]() -> awaitable<void> { co_await body(*held); },
               [tag, generation, held](std::exception_ptr e) {
                 if (e) {
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     diag("[stream:" + std::string(tag_text(tag)) + "] session task failed: " + ex.what());
                   } catch (...) {
                     diag("[stream:" + std::string(tag_text(tag)) + "] session task failed");
                   }
                 }
                 // Teardown comes before the sink is released, so a caller that sees the stream
                 // end finds this generation's teardown already done.
                 teardown_channels(tag, generation);
                 held->reset();
               });
}

}  // namespace orvelle::stream
