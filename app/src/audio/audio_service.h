// The live panel's owner of the core's two capture level streams, merged into one (`levels`).
// One per live panel; the panel disposes of it when it goes away.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <memory>

#include "core_client/records.h"

namespace parlivo {

class CoreClient;
class LevelStream;

class AudioService final : public QObject {
  Q_OBJECT

 public:
  explicit AudioService(std::shared_ptr<CoreClient> core, QObject* parent = nullptr);
  ~AudioService() override;

  // Start capture of a channel; nothing while that channel is on.
  void startMicrophone();
  void startLoopback();
  // Stop capture of a channel; nothing while it is off.
  void stopMicrophone();
  void stopLoopback();
  // Stops both channels whatever their state; completes once the core stopped capture.
  QCoro::Task<> stop();
  // Ends the service: drops both subscriptions and closes `levels`. Capture in the core goes on.
  void dispose();

  bool microphoneOn() const { return micOn_; }
  bool loopbackOn() const { return loopOn_; }

 signals:
  // The merged level stream: levels of both channels, each delivered after the event that
  // received it. Listeners see only levels that arrive after they connect.
  void levels(const parlivo::AudioLevel& level);
  // An error of a core level stream.
  void levelsFailed(const QString& message);
  // The stream is closed (dispose).
  void levelsClosed();

 private:
  std::unique_ptr<LevelStream> subscribe(std::unique_ptr<LevelStream> stream);

  std::shared_ptr<CoreClient> core_;
  std::unique_ptr<LevelStream> micSub_;
  std::unique_ptr<LevelStream> loopSub_;
  bool micOn_ = false;
  bool loopOn_ = false;
  bool closed_ = false;
};

}  // namespace parlivo
