// A recognition line stream that nobody listens to yet: what it delivers meanwhile (lines, a
// failure, its end) is kept, so that a listener attached after the capture checks misses
// nothing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core_client/core_stream.h"

namespace parlivo {

class HeldLineStream {
 public:
  struct Held {
    QList<QByteArray> lines;
    std::optional<QString> failure;
    bool ended = false;
  };

  HeldLineStream() = default;
  explicit HeldLineStream(std::unique_ptr<LineStream> stream) : stream_(std::move(stream)) {
    if (!stream_) return;
    keeper_ = std::make_unique<QObject>();
    held_ = std::make_shared<Held>();
    std::shared_ptr<Held> h = held_;
    QObject::connect(stream_.get(), &LineStream::line, keeper_.get(),
                     [h](const QByteArray& line) { h->lines << line; });
    QObject::connect(stream_.get(), &LineStream::failed, keeper_.get(),
                     [h](const QString& message) { h->failure = message; });
    QObject::connect(stream_.get(), &LineStream::ended, keeper_.get(), [h] { h->ended = true; });
    // A stream that ended before it was held (nothing to keep then but the end).
    if (stream_->hasEnded()) held_->ended = true;
  }

  explicit operator bool() const { return stream_ != nullptr; }
  LineStream* get() const { return stream_.get(); }

  // Stops keeping; the stream and what it delivered so far.
  std::unique_ptr<LineStream> take(Held& held) {
    keeper_.reset();
    if (held_) held = std::move(*held_);
    held_.reset();
    return std::move(stream_);
  }

 private:
  std::unique_ptr<LineStream> stream_;
  std::unique_ptr<QObject> keeper_;
  std::shared_ptr<Held> held_;
};

}  // namespace parlivo
