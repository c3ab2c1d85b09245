// Opens a core library by path and enrols a voice from samples through its C bridge, which
// runs the speaker model (ORVELLE_SPEAKER_MODEL) through whatever sherpa-onnx that core finds:
// core_probe CORE. Prints the voiceprint list, then every mapped file whose name holds
// "sherpa-onnx" or "onnxruntime". Exits non-zero when a call fails.
#include <dlfcn.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace {

using CallFn = void (*)(const char*, const char*, void (*)(void*, int, const char*), void*,
                        void (*)(void*, const char*), void (*)(void*), void*);

struct Reply {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string text;
};

void onReply(void* user, int ok, const char* text) {
  auto* r = static_cast<Reply*>(user);
  std::lock_guard<std::mutex> lock(r->mu);
  r->done = true;
  r->ok = ok != 0;
  r->text = text ? text : "";
  r->cv.notify_all();
}

bool call(CallFn fn, const char* function, const std::string& args, std::string* text) {
  Reply r;
  fn(function, args.c_str(), &onReply, &r, nullptr, nullptr, nullptr);
  std::unique_lock<std::mutex> lock(r.mu);
  if (!r.cv.wait_for(lock, std::chrono::seconds(60), [&] { return r.done; })) return false;
  *text = r.text;
  return r.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* core = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!core) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  auto fn = reinterpret_cast<CallFn>(::dlsym(core, "orvelle_core_call"));
  if (!fn) return 1;
  // Two seconds of a voiced tone.
  std::string samples = "[\"probe\",[";
  for (int i = 0; i < 32000; ++i) {
    const double t = i / 16000.0;
    const double v = 0.3 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 540 * t);
    samples += (i ? "," : "") + std::to_string(v);
  }
  samples += "]]";
  std::string text;
  for (const auto& [function, args] : {std::pair<const char*, std::string>{"api::simple::init_app", "[]"},
                                       {"api::diarize::enroll_voiceprint", samples},
                                       {"api::diarize::list_voiceprints", "[]"}}) {
    if (!call(fn, function, args, &text)) {
      std::fprintf(stderr, "%s: %s\n", function, text.c_str());
      return 1;
    }
  }
  std::printf("%s\n", text.c_str());
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find("sherpa-onnx") != std::string::npos || file.find("onnxruntime") != std::string::npos)
      files.insert(file);
  }
  for (const std::string& f : files) std::printf("%s\n", f.c_str());
  return 0;
}
