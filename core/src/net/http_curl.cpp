/*
 * Runs one blocking libcurl transfer per call, collecting the answer either in memory or in a
 * file. Both entry points fetch the function table, create a handle with the common settings, add
 * their own options and a sink, and perform the transfer. The callbacks reach their state through
 * pointers to the caller's locals, which must live until the transfer returns. Afterwards the
 * sink's flags are examined before libcurl's result code, because a refused part appears there
 * only as a general write error.
 */
#include <cctype>
#include <cstdio>
#include <string_view>
#include <memory>
#include <mutex>

#include "net/curl_library.h"
#include "net/http.h"

namespace orvelle::net {
namespace {

// The deleter carries the table because the cleanup function is known only at run time; the table
// must outlive the handle.
struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A non-zero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. Without a cancel flag
  // the transfer runs on.
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

// Header names match whatever their case. The casts matter, since tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct BodySink {
  std::string* body;
  uint64_t max_bytes;
  // Lets http_send tell a body over the limit from other failures.
  bool over_limit = false;
};

// A part past the limit stops the transfer (libcurl fails it when fewer bytes are taken).
size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * n;
  // Tested before appending, so the body never exceeds the limit: with a limit of 100 and 90 bytes
  // held, a part of 20 is refused whole.
  if (sink->body->size() + len > sink->max_bytes) {
    sink->over_limit = true;
    return 0;
  }
  sink->body->append(data, len);
  return len;
}

std::string over_limit_message(uint64_t max_bytes) {
  return "answer larger than " + std::to_string(max_bytes) + " bytes";
}

size_t append_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  // libcurl passes one complete header line per call, without a terminating zero, so the length
  // must come from size * n. The blank line that ends the headers has no colon and is ignored.
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // The split is at the first colon, so later colons stay in the value.
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    headers->emplace_back(line.substr(0, colon), line.substr(v));
  }
  // Any other count would make libcurl fail the transfer, so ignored lines are reported as taken
  // too.
  return size * n;
}

// Common settings: time limits, verification, cancel, no signals (threads).
CurlPtr make_handle(const CurlApi& api, const std::string& url, std::chrono::milliseconds connect_timeout,
                    std::chrono::milliseconds total_timeout, const std::atomic<bool>* cancel, char* errbuf) {
  CurlPtr c(api.easy_init(), CurlDeleter{&api});
  if (!c) return c;
  // Named as libcurl's function, so that its option type checks (a macro of that name) still
  // apply to the calls through the opened library.
  auto curl_easy_setopt = api.easy_setopt;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 is what demands that the certificate matches the host name.
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps a redirect from switching to another protocol libcurl supports, such as file.
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl keeps this pointer, so the buffer must outlive the handle; both callers declare it
  // before the handle, which is therefore destroyed first.
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, &progress_cb);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, cancel);
  // Progress reports are off by default; without this line progress_cb would not run and cancel
  // would have no effect.
  curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
  return c;
}

// A cancelled request gets a fixed text. For other failures, libcurl's general description is
// followed by the detail from the error buffer when there is one.
Error transfer_error(const CurlApi& api, CURLcode rc, const char* errbuf) {
  std::string msg = api.easy_strerror(rc);
  if (rc == CURLE_ABORTED_BY_CALLBACK) msg = "request cancelled";
  if (errbuf != nullptr && *errbuf != '\0' && rc != CURLE_ABORTED_BY_CALLBACK) msg += ": " + std::string(errbuf);
  return Error(msg);
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  auto lib = curl_api();
  if (!lib) return std::move(lib).error();
  const CurlApi& api = **lib;
  auto curl_easy_setopt = api.easy_setopt;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlPtr c = make_handle(api, request.url, request.connect_timeout, request.total_timeout, request.cancel, errbuf);
  if (!c) return Error("cannot create an HTTP client");

  // libcurl does not copy the header list, so it has to stay alive until the transfer is done.
  SlistPtr list(nullptr, SlistDeleter{&api});
  auto add_line = [&list, &api](const std::string& line) {
    curl_slist* next = api.slist_append(list.get(), line.c_str());
    // A failed append leaves the old list intact and still owned, so it is freed on return.
    if (next == nullptr) return false;
    (void)list.release();  // the same list, possibly with a new head
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_line(name + ": " + value)) return Error("out of memory building HTTP headers");
  }
  // curl adds these unless told not to.
  for (std::string_view h : {"Expect", "Accept"}) {
    bool given = false;
    for (const auto& [name, _] : request.headers) given = given || iequals(name, h);
    // A name followed by a colon and no value tells libcurl to leave that header out, so only
    // headers the caller gave are sent.
    if (!given && !add_line(std::string(h) + ":")) return Error("out of memory building HTTP headers");
  }
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, list.get());
  // This replaces only the method word; the options below decide whether a body goes out. A DELETE
  // with a body thus uses the POST options but is still sent as DELETE.
  curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // Only the pointer is stored; the body belongs to the request, which outlives this call.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, request.body.data());
    // With an explicit length, a body containing zero bytes is sent whole.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  HttpResponse response;
  BodySink sink{&response.body, request.max_body_bytes};
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  // Refuses an answer at once when its declared length is too large; append_body catches the ones
  // that declare none.
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, &append_header);
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &response.headers);

  const CURLcode rc = api.easy_perform(c.get());
  api.easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &response.status);
  // The code stays 0 until a status line has been received, so a non-zero one means the failure
  // came later.
  if (request.answered != nullptr) *request.answered = response.status != 0;
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) return Error(over_limit_message(request.max_body_bytes));
  if (rc != CURLE_OK) return transfer_error(api, rc, errbuf);
  return response;
}

namespace {

// write_file returns 0 both for a body over the limit and for a failed disk write, which look
// alike to libcurl; the two flags keep them apart for the error message.
struct FileSink {
  std::FILE* f = nullptr;
  uint64_t written = 0;
  uint64_t max_bytes = 0;
  bool over_limit = false;
  bool write_failed = false;
};

size_t write_file(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t len = size * n;
  if (sink->written + len > sink->max_bytes) {
    sink->over_limit = true;
    return 0;
  }
  if (std::fwrite(data, 1, len, sink->f) != len) {
    sink->write_failed = true;
    return 0;
  }
  sink->written += len;
  return len;
}

}  // namespace

Status http_download(const std::string& url, const std::filesystem::path& dest, const DownloadLimits& limits) {
  auto lib = curl_api();
  if (!lib) return std::move(lib).error();
  const CurlApi& api = **lib;
  auto curl_easy_setopt = api.easy_setopt;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlPtr c = make_handle(api, url, limits.connect_timeout, limits.total_timeout, limits.cancel, errbuf);
  if (!c) return Error("cannot create an HTTP client");
  // Opened only after the handle exists, so an earlier failure leaves an existing file untouched.
  // The deleter closes it on every early return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(dest.c_str(), "wb"), &std::fclose);
  if (!file) return Error("cannot write " + dest.string());

  FileSink sink{file.get(), 0, limits.max_bytes};
  // Redirects are followed here, up to ten, whereas http_send leaves libcurl's default and returns
  // a 3xx as its answer.
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 10L);
  // Makes a status of 400 or above fail the transfer, so that an error page is not saved as the
  // download.
  curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
  // If either value is zero or negative, the stall check stays off and the total time-out is the
  // remaining time limit on a silent server.
  if (limits.low_speed_bytes_per_s > 0 && limits.low_speed_time.count() > 0) {
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_s);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  }
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  const CURLcode rc = api.easy_perform(c.get());
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
    return Error("download larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (sink.write_failed) return Error("cannot write " + dest.string());
  if (rc != CURLE_OK) return transfer_error(api, rc, errbuf);
  // Errors fail the transfer above; a redirect without a target ends here with its 3xx.
  long status = 0;
  api.easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Error("HTTP status " + std::to_string(status));
  // Buffered bytes may reach the disk only now, so a full disk can first show here. Releasing the
  // pointer before fclose prevents a second close by the deleter; if the flush fails, the pointer
  // still owns the file and closes it.
  if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) return Error("cannot write " + dest.string());
  return {};
}

}  // namespace orvelle::net
