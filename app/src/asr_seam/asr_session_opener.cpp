/*
 * Gives providers that keep no hot-word copy a ready answer.
 */
#include "asr_seam/asr_session_opener.h"

namespace parlivo {

QCoro::Task<HotwordSync> AsrSessionOpener::syncHotwords(std::any start) {
  (void)start;
  co_return HotwordSync::NotNeeded;
}

}  // namespace parlivo
