/*
 * Offers a speech service that is described by just an address and a token. choose() reads both
 * into a GenericStartConfig, which travels as a std::any until the opener unpacks it and starts
 * the stream. The provider itself holds no state, so one shared instance serves all callers.
 */
#include "asr_generic/generic_provider.h"

#include "asr_generic/generic_start_call.h"

namespace parlivo {
namespace cj = configjson;
namespace {

// Streams to the address; without one the panel shows "not configured".
class GenericSessionOpener final : public AsrSessionOpener {
 public:
  // Only a reference is kept, so the host must outlive the opener and any open() still running.
  explicit GenericSessionOpener(AsrOpenerHost& host) : host_(host) {}

  QCoro::Task<OpenedStream> open(std::any start, SpeakerTag tag) override {
    // Throws std::bad_any_cast for a record of another type. The reference points into the
    // coroutine's own parameter, so it stays valid while open() runs.
    const auto& service = std::any_cast<const GenericStartConfig&>(start);
    // Only the address is required; an empty token is passed on as it is.
    if (service.url.isEmpty()) co_return OpenedStream::failed(OpenFailure::NotConfigured);
    co_return OpenedStream{startStreaming(host_.core(), service.url, service.token, tag)};
  }

 private:
  AsrOpenerHost& host_;
};

class GenericProvider final : public AsrProvider {
 public:
  QString name() const override { return QStringLiteral("generic"); }
  // Must name the type that choose() returns, since asrProviderOfStart finds the provider of a
  // record by comparing the two.
  const std::type_info& startType() const override { return typeid(GenericStartConfig); }

  void addBuiltin(Json& document) const override {
    Json generic = Json::object();
    generic["url"] = "wss://asr.example.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1";
    generic["token"] = "YOUR_OWN_API_KEY";
    document["generic"] = std::move(generic);
  }

  // Always chosen: the last of the table.
  std::any choose(const Json& document, const QString& named) const override {
    (void)named;
    GenericStartConfig service;
    // The environment is read only for a document without members. One that has other sections but
    // no "generic" leaves both fields empty, and open() then reports NotConfigured.
    if (document.empty()) {
      service.url = qEnvironmentVariable("ASR_URL");
      service.token = qEnvironmentVariable("ASR_TOKEN");
      return service;
    }
    if (const Json* g = cj::object(document, "generic", QStringLiteral("generic"))) {
      service.url = cj::text(*g, "url", QStringLiteral("generic.url")).value_or(QString());
      service.token = cj::text(*g, "token", QStringLiteral("generic.token")).value_or(QString());
    }
    return service;
  }

  std::unique_ptr<AsrSessionOpener> makeOpener(AsrOpenerHost& host) const override {
    return std::make_unique<GenericSessionOpener>(host);
  }
};

}  // namespace

const AsrProvider& genericProvider() {
  static const GenericProvider provider;
  return provider;
}

}  // namespace parlivo
