/*
 * Switches the two capture channels on and off and forwards their level streams into shared
 * signals. Each start call runs its stream through subscribe, which queues levels and errors back
 * to this object; the on flags record what was requested, and closed_ silences the queue after
 * dispose.
 */
#include "audio/audio_service.h"

#include <QMetaObject>
#include <QPointer>

#include "async/detach.h"
#include "core_client/core_client.h"

namespace parlivo {

AudioService::AudioService(std::shared_ptr<CoreClient> core, QObject* parent)
    : QObject(parent), core_(std::move(core)) {}

AudioService::~AudioService() = default;

std::unique_ptr<LevelStream> AudioService::subscribe(std::unique_ptr<LevelStream> stream) {
  // Delivered on a later turn, after the event that received the level.
  QPointer<AudioService> self(this);
  connect(stream.get(), &LevelStream::level, this, [self](const AudioLevel& level) {
    QMetaObject::invokeMethod(
        self,
        [self, level] {
          // Checked again at delivery, since the service may be disposed of or destroyed while the
          // level is queued.
          if (self && !self->closed_) emit self->levels(level);
        },
        Qt::QueuedConnection);
  });
  connect(stream.get(), &LevelStream::failed, this, [self](const QString& message) {
    QMetaObject::invokeMethod(
        self,
        [self, message] {
          if (self && !self->closed_) emit self->levelsFailed(message);
        },
        Qt::QueuedConnection);
  });
  return stream;
}

void AudioService::startMicrophone() {
  if (micOn_) return;
  // Set on request, not on success: after a failed stream a new start needs a stop first.
  micOn_ = true;
  micSub_.reset();
  micSub_ = subscribe(core_->startMicrophone());
}

void AudioService::startLoopback() {
  if (loopOn_) return;
  loopOn_ = true;
  loopSub_.reset();
  loopSub_ = subscribe(core_->startLoopback());
}

void AudioService::stopMicrophone() {
  if (!micOn_) return;
  micOn_ = false;
  micSub_.reset();
  detach(core_->stopCaptureTag(SpeakerTag::SelfSpeaker), "stop microphone capture");
}

void AudioService::stopLoopback() {
  if (!loopOn_) return;
  loopOn_ = false;
  loopSub_.reset();
  detach(core_->stopCaptureTag(SpeakerTag::Others), "stop loopback capture");
}

QCoro::Task<> AudioService::stop() {
  micOn_ = false;
  loopOn_ = false;
  micSub_.reset();
  loopSub_.reset();
  auto call = core_->stopCapture();
  co_await std::move(call);
}

void AudioService::dispose() {
  // Dropped before the closed_ test, so a repeated dispose still releases streams but emits
  // levelsClosed just once.
  micSub_.reset();
  loopSub_.reset();
  if (closed_) return;
  closed_ = true;
  emit levelsClosed();
}

}  // namespace parlivo
