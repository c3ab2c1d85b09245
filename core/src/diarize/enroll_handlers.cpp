// Enrolment requests on the diarizer thread. Enrolment is not built yet: a live enrolment is
// accepted and ignored, and a range enrolment answers false.
#include "diarize/diarizer_thread.h"

namespace orvelle::diarize {

void DiarizerThread::on(msg::Enroll&) {}

void DiarizerThread::on(msg::EnrollRange& m) { m.reply.send(false); }

}  // namespace orvelle::diarize
