/*
 * Loads the core's shared library, passes calls to it and brings its answers back. open() resolves
 * the two entry points and compares interface hashes before it hands out a binding. call() gives
 * the core heap-made contexts as opaque pointers; the callbacks copy the text they get and post it
 * to the GUI thread, directly or through a GatheredEvents. callAndWait() needs no event loop: its
 * callback wakes the waiting thread itself.
 */
#include "core_client/native_core_binding.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core_client/gathered_events.h"
#include "orvelle/bridge.h"

namespace parlivo {
namespace {

constexpr const char* kLibraryName = "liborvelle_core.so";
std::atomic<bool> g_opened{false};

using HashFn = const char* (*)();
using CallFn = void (*)(const char*, const char*, orvelle_reply_fn, void*, orvelle_event_fn, orvelle_end_fn, void*);

// Runs `fn` on the GUI thread, after the current event.
template <typename Fn>
void post(Fn&& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::QueuedConnection);
}

struct ReplyContext {
  CoreReply reply;
};

struct SinkContext {
  std::shared_ptr<CoreSink> sink;
  std::shared_ptr<GatheredEvents> gathering;  // for a sink that gathers its events: shared
};

void onReply(void* user, int ok, const char* text) {
  auto* ctx = static_cast<ReplyContext*>(user);
  // Copied because the posted call reads the text after this callback has returned; a null text
  // becomes an empty one.
  QByteArray copy(text ? text : "");
  post([ctx, ok, copy] {
    // The posted call takes the context over, so the reply runs and is destroyed on the GUI
    // thread.
    std::unique_ptr<ReplyContext> owned(ctx);
    if (owned->reply) owned->reply(ok != 0, copy);
  });
}

// A reply waited for on the calling thread; shared with the core's callback, which may come
// after the wait gave up.
struct Waited {
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false;
  bool ok = false;
};

void onWaitedReply(void* user, int ok, const char*) {
  // Takes over the share that callAndWait() put on the heap; the state goes with the last holder,
  // this callback or the waiting call.
  std::unique_ptr<std::shared_ptr<Waited>> owned(static_cast<std::shared_ptr<Waited>*>(user));
  Waited& w = **owned;
  {
    // Set under the lock, so the waiting thread cannot miss the notification between its check and
    // its sleep.
    std::lock_guard lock(w.mu);
    w.arrived = true;
    w.ok = ok != 0;
  }
  w.cv.notify_all();
}

void onEvent(void* user, const char* json) {
  auto* ctx = static_cast<SinkContext*>(user);
  // A null pointer becomes the JSON text null, so the sink still gets something it can parse.
  QByteArray copy(json ? json : "null");
  if (ctx->gathering) return ctx->gathering->add(ctx->sink, std::move(copy));
  post([sink = ctx->sink, copy] { sink->onEvent(copy); });
}

void onEnd(void* user) {
  // Frees the context that onEvent only borrows, so the core must not use it again after this
  // callback. The sink itself is kept by the posted call until its onEnd() has run.
  std::unique_ptr<SinkContext> ctx(static_cast<SinkContext*>(user));
  if (ctx->gathering) return ctx->gathering->end(ctx->sink);
  post([sink = ctx->sink] { sink->onEnd(); });
}

}  // namespace

struct CoreLibrary {
  void* handle = nullptr;
  HashFn hash = nullptr;
  CallFn call = nullptr;
  QString location;
};

std::shared_ptr<NativeCoreBinding> NativeCoreBinding::open() {
  // The exchange claims the flag in one step, so of two threads opening at once only one goes on.
  if (g_opened.exchange(true)) throw CoreStateError("the core library is already initialised in this process");
  try {
    QStringList candidates;
    const QString dir = qEnvironmentVariable("ORVELLE_CORE_LIB_DIR");
    if (!dir.isEmpty()) {
      const QString path = dir + QLatin1Char('/') + QLatin1String(kLibraryName);
      if (QFileInfo::exists(path)) candidates << QFileInfo(path).absoluteFilePath();
    }
    // Also tried when the file in the directory exists but does not load.
    candidates << QString::fromLatin1(kLibraryName);

    QString failures;
    for (const QString& candidate : candidates) {
      // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
      // core's symbols out of the lookup for other libraries.
      void* h = ::dlopen(candidate.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        const char* err = ::dlerror();
        failures += QStringLiteral("\n  %1: %2").arg(candidate, QString::fromLocal8Bit(err ? err : "cannot open"));
        continue;
      }
      auto lib = std::make_unique<CoreLibrary>();
      lib->handle = h;
      lib->location = candidate;
      lib->hash = reinterpret_cast<HashFn>(::dlsym(h, "orvelle_core_interface_hash"));
      lib->call = reinterpret_cast<CallFn>(::dlsym(h, "orvelle_core_call"));
      if (!lib->hash || !lib->call) {
        failures += QStringLiteral("\n  %1: not the core library (no bridge entry points)").arg(candidate);
        ::dlclose(h);
        continue;
      }
      // Copied into a QString, so the message below can still show it after dlclose. A mismatch
      // throws at once, without trying the next candidate.
      const QString theirs = QString::fromLatin1(lib->hash());
      const QString ours = QString::fromLatin1(ORVELLE_CORE_INTERFACE_HASH);
      if (theirs != ours) {
        ::dlclose(h);
        throw CoreStateError(QStringLiteral("the core library %1 has interface hash %2, this interface expects %3: "
                                            "the two sides are out of sync")
                                 .arg(candidate, theirs, ours)
                                 .toStdString());
      }
      // The constructor is private, so std::make_shared cannot reach it.
      return std::shared_ptr<NativeCoreBinding>(new NativeCoreBinding(std::move(lib)));
    }
    throw CoreStateError(QStringLiteral("cannot open the core library; tried:%1").arg(failures).toStdString());
  } catch (...) {
    // A failed attempt gives the flag back, so open() may be tried again; after a success it stays
    // set.
    g_opened = false;
    throw;
  }
}

NativeCoreBinding::NativeCoreBinding(std::unique_ptr<CoreLibrary> lib) : lib_(std::move(lib)) {}

// The library stays loaded: core threads may still call back into it.
NativeCoreBinding::~NativeCoreBinding() = default;

const QString& NativeCoreBinding::location() const { return lib_->location; }

void NativeCoreBinding::call(const char* function, const QByteArray& argsJson, CoreReply reply,
                             std::shared_ptr<CoreSink> sink) {
  auto* replyCtx = new ReplyContext{std::move(reply)};
  SinkContext* sinkCtx = nullptr;
  if (sink) {
    const int gatherMs = sink->gatherMs();
    std::shared_ptr<GatheredEvents> gathering;
    if (gatherMs > 0) {
      std::lock_guard lock(gatheringsMu_);
      // Two sinks that wait 50 ms share one gathering, and a sink with 100 ms gets another.
      // Entries stay as long as the binding.
      auto& shared = gatherings_[gatherMs];
      if (!shared) shared = std::make_shared<GatheredEvents>(gatherMs);
      gathering = shared;
    }
    sinkCtx = new SinkContext{std::move(sink), std::move(gathering)};
  }
  lib_->call(function, argsJson.constData(), &onReply, replyCtx, sinkCtx ? &onEvent : nullptr,
             sinkCtx ? &onEnd : nullptr, sinkCtx);
}

bool NativeCoreBinding::callAndWait(const char* function, const QByteArray& argsJson, int timeoutMs) {
  auto waited = std::make_shared<Waited>();
  lib_->call(function, argsJson.constData(), &onWaitedReply, new std::shared_ptr<Waited>(waited), nullptr, nullptr,
             nullptr);
  std::unique_lock lock(waited->mu);
  // The condition is checked before sleeping, so a reply that came already is not waited for.
  // False afterwards means a timeout or a failed call.
  waited->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waited->arrived; });
  return waited->arrived && waited->ok;
}

}  // namespace parlivo
