// The extension server's memory while a paired client streams one huge text message (a frame
// header naming the whole length, or fragments of 512 KiB), writing on for as long as the
// connection lets it. Resident memory is sampled throughout. Goal: the peak stays within
// 16 MiB of the memory before the message, whatever its length.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "extension_server/bridge_service.h"
#include "fake_platform.h"

namespace {

using namespace parlivo;

bool smoke() { return std::getenv("ORVELLE_BENCH_SMOKE") != nullptr; }

double rssMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kb;
      break;
    }
    status.ignore(1 << 12, '\n');
  }
  return double(kb) / 1024.0;
}

void pump(int ms) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
  QThread::usleep(200);
}

QByteArray frameHeader(bool first, bool fin, quint64 length) {
  QByteArray h;
  h.append(char((fin ? 0x80 : 0) | (first ? 0x1 : 0x0)));
  h.append(char(0x80 | 127));
  for (int i = 7; i >= 0; --i) h.append(char((length >> (8 * i)) & 0xff));
  h.append(QByteArray(4, '\0'));  // mask key zero: the payload goes as it is
  return h;
}

struct Outcome {
  double before = 0, peak = 0, accepted = 0;
};

// Streams a message of `total` bytes in frames of `fragment` bytes until it is done or the server
// has closed the connection.
Outcome stream(BridgeService& service, qint64 total, qint64 fragment) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, *service.port());
  socket.waitForConnected(3000);
  socket.write("GET /?token=" + service.token().toUtf8() +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  while (service.clients() == 0 && socket.state() == QAbstractSocket::ConnectedState) pump(10);
  Outcome out;
  out.before = out.peak = rssMiB();
  const QByteArray chunk(64 << 10, 'x');
  qint64 sent = 0;
  auto open = [&] { return socket.state() == QAbstractSocket::ConnectedState; };
  while (sent < total && open()) {
    const qint64 frameEnd = std::min(sent + fragment, total);
    socket.write(frameHeader(sent == 0, frameEnd == total, quint64(frameEnd - sent)));
    while (sent < frameEnd && open()) {
      socket.write(chunk.left(qsizetype(std::min<qint64>(chunk.size(), frameEnd - sent))));
      sent += std::min<qint64>(chunk.size(), frameEnd - sent);
      while (socket.bytesToWrite() > (1 << 20) && open()) pump(5);
      socket.readAll();
      out.peak = std::max(out.peak, rssMiB());
    }
  }
  // Until the server's side is gone too.
  for (int i = 0; i < 200 && service.clients() > 0; ++i) pump(5);
  out.peak = std::max(out.peak, rssMiB());
  out.accepted = double(sent - socket.bytesToWrite()) / double(1 << 20);
  return out;
}

std::map<std::string, Outcome> g_outcomes;

void BM_OversizedMessage(benchmark::State& state) {
  const qint64 total = state.range(0) << 20;
  const qint64 fragment = state.range(1) == 0 ? total : qint64(state.range(1)) << 10;
  testing::FakePreferences prefs;
  BridgeService service;
  service.start(prefs);
  if (!service.listening()) {
    state.SkipWithError("no port");
    return;
  }
  Outcome out;
  for (auto _ : state) out = stream(service, total, fragment);
  state.counters["rss_before_MiB"] = out.before;
  state.counters["rss_peak_MiB"] = out.peak;
  state.counters["written_before_close_MiB"] = out.accepted;
  g_outcomes[std::to_string(state.range(0)) + " MiB in " +
             (state.range(1) == 0 ? std::string("one frame")
                                  : "frames of " + std::to_string(state.range(1)) + " KiB")] = out;
}

}  // namespace

// Message MiB, fragment KiB (0: one frame).
BENCHMARK(BM_OversizedMessage)
    ->Args({64, 0})
    ->Args({64, 512})
    ->Args({smoke() ? 64 : 1536, 0})
    ->Args({smoke() ? 64 : 1536, 512})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!smoke()) std::freopen("/dev/null", "w", stderr);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("one oversized extension message (goal: peak <= before + 16 MiB)\n");
  for (const auto& [name, o] : g_outcomes)
    std::printf("  %s: resident %.1f MiB before, %.1f MiB peak (+%.1f), %.1f MiB written before the close\n",
                name.c_str(), o.before, o.peak, o.peak - o.before, o.accepted);
  return 0;
}
