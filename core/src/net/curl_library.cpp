#include "net/curl_library.h"

#include <mutex>
#include <optional>

#include "common/shared_library.h"

namespace orvelle::net {
namespace {

constexpr const char* kOpenFailed = "open libcurl";

std::mutex g_choice_mutex;
std::string g_file = ORVELLE_CURL_SONAME;  // under g_choice_mutex until the first curl_api()

}  // namespace

Result<CurlApi> open_curl_library(const std::string& file) {
  auto handle = open_library(file, kOpenFailed);
  if (!handle) return std::move(handle).error();
  CurlApi api;
  SymbolResolver need(*handle);
  need("curl_global_init", api.global_init);
  need("curl_easy_init", api.easy_init);
  need("curl_easy_cleanup", api.easy_cleanup);
  need("curl_easy_setopt", api.easy_setopt);
  need("curl_easy_perform", api.easy_perform);
  need("curl_easy_getinfo", api.easy_getinfo);
  need("curl_easy_strerror", api.easy_strerror);
  need("curl_slist_append", api.slist_append);
  need("curl_slist_free_all", api.slist_free_all);
  if (need.missing()) return Error(file + " has no " + need.missing()).context(kOpenFailed);
  return api;
}

Result<const CurlApi*> curl_api() {
  static std::once_flag once;
  // Never freed: a thread still running at exit may call in after the statics are gone.
  static const Result<CurlApi>* opened = nullptr;
  std::call_once(once, [] {
    std::string file;
    {
      std::lock_guard<std::mutex> lock(g_choice_mutex);
      file = g_file;
    }
    auto api = open_curl_library(file);
    // Before any other libcurl call, once for the process.
    if (api && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      api = Error("global initialisation failed").context(kOpenFailed);
    opened = new Result<CurlApi>(std::move(api));
  });
  if (!*opened) return opened->error();
  return &opened->value();
}

void use_curl_library(std::string file) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_file = std::move(file);
}

}  // namespace orvelle::net
