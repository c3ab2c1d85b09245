/*
 * Opens libcurl at run time and resolves the functions the HTTP client needs into a table of
 * pointers. One lazily opened instance serves the whole process and is globally initialised as
 * part of its opening; a given file can also be opened on its own, without that initialisation.
 */
#include "net/curl_library.h"

#include "shared/library_on_first_use.h"

namespace orvelle::net {
namespace {

constexpr const char* kOpenFailed = "open libcurl";

// A function added to CurlApi needs a line here as well, or its pointer stays null.
void resolve(on_first_use::Symbols& need, CurlApi& api) {
  need("curl_global_init", api.global_init);
  need("curl_easy_init", api.easy_init);
  need("curl_easy_cleanup", api.easy_cleanup);
  need("curl_easy_setopt", api.easy_setopt);
  need("curl_easy_perform", api.easy_perform);
  need("curl_easy_getinfo", api.easy_getinfo);
  need("curl_easy_strerror", api.easy_strerror);
  need("curl_slist_append", api.slist_append);
  need("curl_slist_free_all", api.slist_free_all);
}

on_first_use::Library<CurlApi>& library() {
  // Before any other libcurl call, once for the process.
  static auto* lib =
      new on_first_use::Library<CurlApi>({ORVELLE_CURL_SONAME}, resolve, [](on_first_use::Opened<CurlApi>& opened) {
        // The check on ok() comes first because global_init may be called only once it has been
        // resolved.
        if (opened.ok() && opened.api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
          opened.error = "global initialisation failed";
      });
  // The object is allocated once and never deleted, so pointers handed out by curl_api stay usable
  // even during process exit.
  return *lib;
}

}  // namespace

Result<CurlApi> open_curl_library(const std::string& file) {
  auto opened = on_first_use::open<CurlApi>({file}, resolve);
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  return opened.api;
}

Result<const CurlApi*> curl_api() {
  const auto& opened = library().get();
  if (!opened.ok()) return Error(opened.error).context(kOpenFailed);
  return &opened.api;
}

void use_curl_library(std::string file) { library().use_file(std::move(file)); }

}  // namespace orvelle::net
