// The device layer on PulseAudio. The microphone is a source; an output device is a sink, whose
// monitor source records what it plays. A device's name is its description; the defaults come
// from the server info. Streams ask for the device's own rate and channel map, so the server
// neither resamples nor remixes; 8- and 16-bit sources deliver s16, all others float32.
#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "audio/device.h"
#include "audio/pulse/pulse_connection.h"
#include "audio/pulse/pulse_library.h"
#include "common/env.h"

namespace orvelle::audio {
namespace {

using pulse::Connection;
using pulse::pa;
using namespace std::chrono_literals;

constexpr auto kTimeout = 5000ms;
// The fragment the server hands over per read (there is no device default on PulseAudio):
// 50 ms, twenty passes through the data path a second, against a few hundred ms of recognition.
// ORVELLE_CAPTURE_FRAGMENT_MS (1 to 1000) asks for another, read at each stream's start.
constexpr pa_usec_t kFragmentUsec = 50 * PA_USEC_PER_MSEC;

pa_usec_t fragment_usec() {
  const auto v = env_var("ORVELLE_CAPTURE_FRAGMENT_MS");
  if (!v) return kFragmentUsec;
  int ms = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
  if (ec != std::errc() || end != v->data() + v->size() || ms < 1 || ms > 1000) return kFragmentUsec;
  return static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC;
}

struct PulseDeviceInfo {
  bool is_sink = false;
  std::string pa_name;         // the sink's or source's name
  std::string description;     // empty: none
  std::string monitor_source;  // a sink's monitor
  pa_sample_spec spec{};
  pa_channel_map map{};
};

Result<StreamConfig> config_of(const pa_sample_spec& spec) {
  if (!pa().sample_spec_valid(&spec)) return Error("the server reports no valid sample format");
  StreamConfig c;
  c.channels = spec.channels;
  c.sample_rate = spec.rate;
  switch (spec.format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      c.format = SampleFormat::I16;
      break;
    default:
      c.format = SampleFormat::F32;
      break;
  }
  return c;
}

class PulseDevice : public Device {
 public:
  explicit PulseDevice(PulseDeviceInfo info) : info_(std::move(info)) {}
  const PulseDeviceInfo& info() const { return info_; }

  Result<std::string> name() const override {
    if (info_.description.empty()) return Error("the device has no description");
    return info_.description;
  }
  bool supports_input() const override { return !info_.is_sink; }
  bool supports_output() const override { return info_.is_sink; }
  Result<StreamConfig> default_input_config() const override {
    if (info_.is_sink) return Error("not an input device");
    return config_of(info_.spec);
  }
  Result<StreamConfig> default_output_config() const override {
    if (!info_.is_sink) return Error("not an output device");
    return config_of(info_.spec);
  }
  Result<std::vector<StreamConfig>> supported_input_configs() const override {
    if (info_.is_sink) return std::vector<StreamConfig>{};
    auto c = config_of(info_.spec);
    if (!c) return std::move(c).error();
    return std::vector<StreamConfig>{*c};
  }

 private:
  PulseDeviceInfo info_;
};

PulseDeviceInfo info_of(const pa_sink_info& i) {
  PulseDeviceInfo d;
  d.is_sink = true;
  d.pa_name = i.name ? i.name : "";
  d.description = i.description ? i.description : "";
  d.monitor_source = i.monitor_source_name ? i.monitor_source_name : "";
  d.spec = i.sample_spec;
  d.map = i.channel_map;
  return d;
}

PulseDeviceInfo info_of(const pa_source_info& i) {
  PulseDeviceInfo d;
  d.pa_name = i.name ? i.name : "";
  d.description = i.description ? i.description : "";
  d.spec = i.sample_spec;
  d.map = i.channel_map;
  return d;
}

// A record stream with a connection of its own, so its callbacks run on a thread of their own
// and releasing it (stopping that loop) guarantees that none runs afterwards.
class PulseStream : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, DataCallback on_data, ErrorCallback on_error, SampleFormat format)
      : conn_(std::move(conn)), on_data_(std::move(on_data)), on_error_(std::move(on_error)), format_(format) {}

  ~PulseStream() override {
    if (stream_ != nullptr) {
      Connection::Lock lock(*conn_);
      pa().stream_set_state_callback(stream_, nullptr, nullptr);
      pa().stream_set_read_callback(stream_, nullptr, nullptr);
      pa().stream_set_overflow_callback(stream_, nullptr, nullptr);
      conn_->set_on_lost(nullptr);
      pa().stream_disconnect(stream_);
      pa().stream_unref(stream_);
      stream_ = nullptr;
    }
    conn_.reset();  // stops the loop thread
  }

  Status connect(const PulseDeviceInfo& dev, const StreamConfig& config) {
    pa_sample_spec ss{};
    ss.format = format_ == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    ss.rate = config.sample_rate;
    ss.channels = static_cast<uint8_t>(config.channels);
    if (!pa().sample_spec_valid(&ss)) return Error("invalid stream configuration");
    pa_channel_map map = dev.map;
    if (map.channels != ss.channels) pa().channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);

    Connection::Lock lock(*conn_);
    stream_ = pa().stream_new(conn_->context(), "Parlivo capture", &ss, &map);
    if (stream_ == nullptr) return Error(conn_->last_error());
    pa().stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa().stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa().stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    conn_->set_on_lost([this](const std::string& why) { report(why); });

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults for everything but the fragment
    attr.fragsize = static_cast<uint32_t>(pa().usec_to_bytes(fragment_usec(), &ss));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // A sink's monitor must not follow another source when the sink goes away.
    if (dev.is_sink) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const std::string& source = dev.is_sink ? dev.monitor_source : dev.pa_name;
    if (pa().stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return Error(conn_->last_error());
    const bool settled = conn_->wait(
        [&] {
          const auto s = pa().stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kTimeout);
    if (!settled) return Error("the sound server did not answer");
    if (pa().stream_get_state(stream_) != PA_STREAM_READY) return Error(conn_->last_error());
    ready_ = true;
    return {};
  }

  Status play() override {
    Connection::Lock lock(*conn_);
    struct Done {
      Connection* conn;
      int success = 0;
    } done{conn_.get()};
    pa_operation* op = pa().stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* d) {
          auto* dn = static_cast<Done*>(d);
          dn->success = success;
          dn->conn->signal();
        },
        &done);
    if (!conn_->finish(op, kTimeout) || !done.success) return Error(conn_->last_error());
    return {};
  }

 private:
  void report(const std::string& description) {
    if (on_error_) on_error_(description);
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (me->ready_ && pa().stream_get_state(s) == PA_STREAM_FAILED) {
      me->report(std::string("stream failed: ") + me->conn_->last_error());
    }
    me->conn_->signal();
  }

  static void on_overflow(pa_stream*, void* self) { static_cast<PulseStream*>(self)->report("buffer overflow"); }

  static void on_read(pa_stream* s, size_t, void* self) { static_cast<PulseStream*>(self)->read_all(s); }

  // Everything readable goes out as one buffer. The server hands it over in pieces of any size,
  // down to a single frame, and every buffer costs a whole pass through the data path; a hole
  // (a piece without data) is silence of its length, so the samples keep their times.
  void read_all(pa_stream* s) {
    // The first frame waiting was captured `latency` ago.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa().stream_get_latency(s, &latency, &negative) < 0 || negative) latency = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const int64_t t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - static_cast<int64_t>(latency) * 1000;
    size_t filled = 0;
    while (pa().stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa().stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (format_ == SampleFormat::I16) {
        append(i16_, filled, data, bytes);
      } else {
        append(f32_, filled, data, bytes);
      }
      filled += bytes;
      pa().stream_drop(s);
    }
    if (filled == 0) return;
    InputBuffer b;
    b.capture_ns = t > 0 ? t : 0;
    if (format_ == SampleFormat::I16) {
      i16_.resize(filled / sizeof(int16_t));
      b.samples = std::span<const int16_t>(i16_);
    } else {
      f32_.resize(filled / sizeof(float));
      b.samples = std::span<const float>(f32_);
    }
    if (on_data_) on_data_(b);
  }

  // Copies a piece in after the first `at` bytes of `out`; no data: zeros.
  template <class T>
  static void append(std::vector<T>& out, size_t at, const void* data, size_t bytes) {
    out.resize((at + bytes + sizeof(T) - 1) / sizeof(T));
    auto* dst = reinterpret_cast<uint8_t*>(out.data()) + at;
    if (data != nullptr) {
      std::memcpy(dst, data, bytes);
    } else {
      std::memset(dst, 0, bytes);
    }
  }

  std::unique_ptr<Connection> conn_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  std::vector<int16_t> i16_;  // aligned copies of what was read
  std::vector<float> f32_;
};

// Thread-safe: queries share one connection under mu_, opened again after it broke.
class PulseHost : public Host {
 public:
  DevicePtr default_input_device() override {
    auto d = find_default(false);
    return d ? *d : nullptr;
  }
  DevicePtr default_output_device() override {
    auto d = find_default(true);
    return d ? *d : nullptr;
  }

  Result<std::vector<DevicePtr>> devices() override {
    return query<std::vector<DevicePtr>>([](Connection& c) -> Result<std::vector<DevicePtr>> {
      auto sinks = list_sinks(c);
      if (!sinks) return std::move(sinks).error();
      auto sources = list_sources(c);
      if (!sources) return std::move(sources).error();
      std::vector<DevicePtr> out;
      for (auto& i : *sinks) out.push_back(std::make_shared<PulseDevice>(std::move(i)));
      for (auto& i : *sources) out.push_back(std::make_shared<PulseDevice>(std::move(i)));
      return out;
    });
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                          DataCallback on_data, ErrorCallback on_error) override {
    const auto* dev = dynamic_cast<const PulseDevice*>(&device);
    if (dev == nullptr) return Error("not a PulseAudio device");
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
      return Error("the sound server does not deliver " + std::string(format_name(config.format)));
    }
    auto conn = Connection::open("Parlivo", kTimeout);
    if (!conn) return std::move(conn).error();
    auto stream =
        std::make_unique<PulseStream>(std::move(*conn), std::move(on_data), std::move(on_error), config.format);
    if (Status st = stream->connect(dev->info(), config); !st) return std::move(st).error();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  template <class T, class F>
  Result<T> query(F&& f) {
    std::lock_guard lock(mu_);
    if (conn_ && !alive(*conn_)) conn_.reset();
    if (!conn_) {
      auto c = Connection::open("Parlivo devices", kTimeout);
      if (!c) return std::move(c).error();
      conn_ = std::move(*c);
    }
    Connection::Lock l(*conn_);
    return f(*conn_);
  }

  static bool alive(Connection& c) {
    Connection::Lock l(c);
    return c.ready();
  }

  template <class Info, class Getter>
  static Result<std::vector<PulseDeviceInfo>> list(Connection& c, Getter getter) {
    struct Acc {
      Connection* conn;
      std::vector<PulseDeviceInfo> items;
    } acc{&c, {}};
    pa_operation* op = getter(
        c.context(),
        [](pa_context*, const Info* i, int eol, void* a) {
          auto* ac = static_cast<Acc*>(a);
          if (eol == 0 && i != nullptr) ac->items.push_back(info_of(*i));
          if (eol != 0) ac->conn->signal();
        },
        &acc);
    if (!c.finish(op, kTimeout)) return Error("list devices: " + c.last_error());
    return std::move(acc.items);
  }

  static Result<std::vector<PulseDeviceInfo>> list_sinks(Connection& c) {
    return list<pa_sink_info>(
        c, [](pa_context* ctx, pa_sink_info_cb_t cb, void* a) { return pa().context_get_sink_info_list(ctx, cb, a); });
  }
  static Result<std::vector<PulseDeviceInfo>> list_sources(Connection& c) {
    return list<pa_source_info>(c, [](pa_context* ctx, pa_source_info_cb_t cb, void* a) {
      return pa().context_get_source_info_list(ctx, cb, a);
    });
  }

  // The default sink or source as a device, none when there is none (or no server).
  Result<DevicePtr> find_default(bool sink) {
    return query<DevicePtr>([sink](Connection& c) -> Result<DevicePtr> {
      struct Server {
        Connection* conn;
        std::string sink, source;
      } server{&c, {}, {}};
      pa_operation* op = pa().context_get_server_info(
          c.context(),
          [](pa_context*, const pa_server_info* i, void* s) {
            auto* sv = static_cast<Server*>(s);
            if (i != nullptr) {
              sv->sink = i->default_sink_name ? i->default_sink_name : "";
              sv->source = i->default_source_name ? i->default_source_name : "";
            }
            sv->conn->signal();
          },
          &server);
      if (!c.finish(op, kTimeout)) return Error("server info: " + c.last_error());
      const std::string& wanted = sink ? server.sink : server.source;
      if (wanted.empty()) return DevicePtr{};
      auto items = sink ? list_sinks(c) : list_sources(c);
      if (!items) return std::move(items).error();
      for (auto& i : *items) {
        if (i.pa_name == wanted) return DevicePtr(std::make_shared<PulseDevice>(std::move(i)));
      }
      return DevicePtr{};
    });
  }

  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

std::shared_ptr<Host> platform_host() {
  static const std::shared_ptr<Host> host = std::make_shared<PulseHost>();
  return host;
}

}  // namespace orvelle::audio
