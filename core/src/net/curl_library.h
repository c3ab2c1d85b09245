// libcurl, opened on the first HTTP(S) request rather than with the core: it brings a second
// TLS stack, Kerberos, LDAP, SSH and more with it, which cost start-up time and memory, and a
// run may make no request at all.
#pragma once

#include <curl/curl.h>

#include <string>

#include "common/error.h"

namespace orvelle::net {

// The functions the HTTP client calls, resolved from the opened library.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Opens `file` and resolves every function of CurlApi. The error names the file and what the
// loader said, or the first function the library lacks. The library stays open.
Result<CurlApi> open_curl_library(const std::string& file);

// The process's libcurl (ORVELLE_CURL_SONAME), opened and globally initialised on the first
// call (thread-safe); a failure is kept too, so every later caller gets the same error.
Result<const CurlApi*> curl_api();

// Chooses the file the first curl_api() call opens instead; no effect after that call. For
// tests that run the core without libcurl.
void use_curl_library(std::string file);

}  // namespace orvelle::net
