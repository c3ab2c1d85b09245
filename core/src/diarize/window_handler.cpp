// Window re-diarization requests. The offline diarization engine is not built yet: a window
// request answers an empty list.
#include "diarize/diarizer_thread.h"

namespace orvelle::diarize {

void DiarizerThread::on(msg::DiarizeWindow& m) { m.reply.send({}); }

}  // namespace orvelle::diarize
