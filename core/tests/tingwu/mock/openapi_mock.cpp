/*
 * Plays the Tingwu service for tests by putting each HTTP request through one path: handle()
 * parses the body, picks the call kind from method, path and query, and lets check() list the
 * differences from a correct request. The call is recorded before it is answered, so refused
 * requests show up in calls() and problems() too. A request with problems gets an error, and a
 * correct one gets the next scripted reply of its kind or, failing that, own_answer(). Nonces,
 * vocabularies, created tasks and the records are shared between the server's threads and the
 * test, and mu_ guards them. The signature helpers are free functions without state, so tests can
 * call them directly.
 */
#include "tingwu/mock/openapi_mock.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace orvelle::test::tingwu {
namespace {

constexpr const char* kTasksPath = "/openapi/tingwu/v2/tasks";
// Creation is a POST to exactly this path; an update is a PUT to this path plus "/" and the
// vocabulary id.
constexpr const char* kPhrasesPath = "/openapi/tingwu/v2/resources/phrases";
constexpr const char* kVersion = "2023-09-30";

// Writes the high half of each byte first, in lower case: 0xAF becomes "af". The hashes are
// compared as text, so the case of the digits matters.
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Returns -1 for a character that is no hex digit, which percent_decode uses to recognise a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the '%'. Anything else is kept as it stands, so "100%"
    // and "%zz" come out unchanged, and a '+' stays a '+' instead of turning into a space.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string trim_spaces(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  // A blank value has to return here, because substr() throws when its start is npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string lower(std::string s) {
  // The cast to unsigned char comes first because std::tolower is undefined for negative values,
  // which bytes above 0x7F are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Picks the headers whose order check() enforces. "host" is not among them, so it may stand
// anywhere, though its value is still checked and signed.
bool is_protocol_header(const std::string& name) {
  const std::string n = lower(name);
  return n.rfind("x-acs-", 0) == 0 || n == "content-type" || n == "authorization";
}

// Pads the number to twelve digits, so 1 gives an id that ends in "-000000000001".
std::string request_id(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "7E2A1D3C-0000-4000-8000-%012d", n);
  return buf;
}

// Keys of an object, for checks that it holds exactly some members.
std::set<std::string> keys_of(const json& j) {
  // A value that is not an object yields the empty set, so a comparison with the expected keys
  // fails without an exception.
  std::set<std::string> k;
  if (j.is_object())
    for (auto it = j.begin(); it != j.end(); ++it) k.insert(it.key());
  return k;
}

// Adds one entry to p per broken rule and carries on, so a single request can report several.
// Calling value() on something that is not an object throws a json exception, which check() turns
// into one more problem.
void check_create_body(const json& b, std::vector<std::string>& p) {
  if (keys_of(b) != std::set<std::string>{"AppKey", "Input", "Parameters"})
    p.push_back("create body keys must be AppKey, Input, Parameters");
  if (!b["AppKey"].is_string()) p.push_back("AppKey must be text");
  const json& in = b["Input"];
  std::set<std::string> in_keys = keys_of(in);
  // LanguageHints is optional, so it is taken out before the exact comparison of the remaining
  // keys.
  in_keys.erase("LanguageHints");
  if (in_keys != std::set<std::string>{"Format", "SampleRate", "SourceLanguage", "TaskKey"})
    p.push_back("Input keys must be Format, [LanguageHints,] SampleRate, SourceLanguage, TaskKey");
  if (in.value("Format", json()) != "pcm") p.push_back("Input.Format must be \"pcm\"");
  // The type test is needed beside the comparison: 16000.0 equals 16000 in JSON terms but is
  // parsed as a float, and is refused here.
  if (!in.value("SampleRate", json()).is_number_unsigned() || in["SampleRate"] != 16000)
    p.push_back("Input.SampleRate must be the integer 16000");
  if (!in.value("SourceLanguage", json()).is_string()) p.push_back("Input.SourceLanguage must be text");
  const json key = in.value("TaskKey", json());
  // regex_match has to cover the whole text, and the first digit may not be zero:
  // "orvelle-1700000000000" passes, "orvelle-0" and "orvelle-12x" do not.
  if (!key.is_string() || !std::regex_match(key.get<std::string>(), std::regex("orvelle-[1-9][0-9]*")))
    p.push_back("Input.TaskKey must be \"orvelle-\" and epoch milliseconds");
  if (in.contains("LanguageHints")) {
    const json& h = in["LanguageHints"];
    // The list is tested for being empty separately because all_of is true for an empty range.
    if (!h.is_array() || h.empty() || !std::all_of(h.begin(), h.end(), [](const json& x) { return x.is_string(); }))
      p.push_back("Input.LanguageHints must be a non-empty list of text");
  }
  const json& params = b["Parameters"];
  std::set<std::string> pk = keys_of(params);
  if (!pk.count("Transcription")) p.push_back("Parameters.Transcription is missing");
  // count() on a set is 0 or 1, so this holds when just one of the two keys is present.
  if (pk.count("Translation") != pk.count("TranslationEnabled"))
    p.push_back("Translation and TranslationEnabled go together");
  // Takes out the known keys; whatever is left over is unexpected.
  pk.erase("Transcription");
  pk.erase("Translation");
  pk.erase("TranslationEnabled");
  if (!pk.empty()) p.push_back("Parameters has unexpected keys");
  // A missing Transcription becomes null here, and the value() call on the next line then throws.
  // Such a body therefore reports both the missing key and a wrong shape, and the checks below are
  // skipped.
  const json& t = params.value("Transcription", json());
  if (!t.value("OutputLevel", json()).is_number_unsigned()) p.push_back("Transcription.OutputLevel must be a number");
  if (t.contains("Diarization") != t.contains("DiarizationEnabled"))
    p.push_back("Diarization and DiarizationEnabled go together");
  // The flag may be left out but not sent as false. The number 1 is refused as well, since a JSON
  // number never equals a JSON boolean.
  if (t.contains("DiarizationEnabled") && t["DiarizationEnabled"] != true)
    p.push_back("DiarizationEnabled must be true");
  if (t.contains("PhraseId") && (!t["PhraseId"].is_string() || t["PhraseId"] == ""))
    p.push_back("Transcription.PhraseId must be non-empty text");
  if (params.contains("TranslationEnabled") && params["TranslationEnabled"] != true)
    p.push_back("TranslationEnabled must be true");
}

void check_stop_body(const json& b, std::vector<std::string>& p) {
  // The order of the conditions matters: operator[] on a const object requires the key to exist,
  // so each key set is confirmed before the member under it is read.
  if (keys_of(b) != std::set<std::string>{"Input"} || keys_of(b["Input"]) != std::set<std::string>{"TaskId"} ||
      !b["Input"]["TaskId"].is_string())
    p.push_back("stop body must be {\"Input\":{\"TaskId\":<text>}}");
}

void check_phrases_body(const json& b, std::vector<std::string>& p) {
  if (keys_of(b) != std::set<std::string>{"Description", "Name", "WordWeights"})
    p.push_back("phrases body keys must be Description, Name, WordWeights");
  if (b.value("Description", json()) != "Parlivo live hotwords")
    p.push_back("Description must be \"Parlivo live hotwords\"");
  if (b.value("Name", json()) != "Parlivo") p.push_back("Name must be \"Parlivo\"");
  // An empty object passes, and so do negative weights; a weight such as 1.5 or "5" is reported
  // with its word.
  const json w = b.value("WordWeights", json());
  if (!w.is_object()) {
    p.push_back("WordWeights must be an object");
  } else {
    for (auto it = w.begin(); it != w.end(); ++it)
      if (!it.value().is_number_integer() && !it.value().is_number_unsigned())
        p.push_back("weight of " + it.key() + " must be an integer");
  }
}

}  // namespace

// The text serves twice: as the label in problems() and, except for StopTask, as the x-acs-action
// value that check() expects.
std::string call_name(Call c) {
  switch (c) {
    case Call::CreateTask:
      return "CreateTask";
    case Call::StopTask:
      return "StopTask";
    case Call::UpdatePhrases:
      return "UpdateTranscriptionPhrases";
    case Call::CreatePhrases:
      return "CreateTranscriptionPhrases";
    default:
      return "unknown";
  }
}

std::string mock_sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  // The length is passed explicitly, so zero bytes inside the body are hashed too, and an empty
  // body still gives a 64-digit hash.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hex(d, sizeof d);
}

std::string mock_hmac_sha256_hex(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC reports the bytes it wrote in len, 32 for SHA-256, and only those are turned into hex;
  // the buffer is sized for the largest digest.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return hex(mac, len);
}

std::string mock_percent_encode(const std::string& text) {
  static const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string out;
  char buf[4];
  // Walks the text as unsigned bytes so that 0xC3 prints as "%C3"; a negative char would be
  // widened to a longer number. The four bytes of buf hold '%', two digits and the terminator.
  for (unsigned char c : text) {
    if (unreserved.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string mock_canonical_query(const std::string& raw_query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  // Splits at each '&'. The "<=" lets a trailing '&' count as one more, empty item: "a=1&" gives
  // the canonical text "=&a=1".
  while (!raw_query.empty() && pos <= raw_query.size()) {
    size_t amp = raw_query.find('&', pos);
    if (amp == std::string::npos) amp = raw_query.size();
    const std::string item = raw_query.substr(pos, amp - pos);
    // Only the first '=' separates, so "a=b=c" has the value "b=c", and an item without one, such
    // as "a", becomes "a=".
    const size_t eq = item.find('=');
    pairs.emplace_back(percent_decode(item.substr(0, eq)),
                       eq == std::string::npos ? "" : percent_decode(item.substr(eq + 1)));
    pos = amp + 1;
  }
  // Sorts the decoded keys and leaves values out of the comparison, so repeated keys keep the
  // order they arrived in.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs)
    out += (out.empty() ? "" : "&") + mock_percent_encode(k) + "=" + mock_percent_encode(v);
  return out;
}

ScopedEndpoint::ScopedEndpoint(const std::string& endpoint) {
  // The old value is copied before setenv() runs, because the pointer from getenv() may not
  // outlive a change to the variable.
  if (const char* v = std::getenv("ORVELLE_TINGWU_ENDPOINT")) old_ = v;
  ::setenv("ORVELLE_TINGWU_ENDPOINT", endpoint.c_str(), 1);
}

ScopedEndpoint::~ScopedEndpoint() {
  // A variable that was not set before is removed again, not left as empty text. Nested scopes
  // must end in reverse order for the outermost value to return.
  if (old_) {
    ::setenv("ORVELLE_TINGWU_ENDPOINT", old_->c_str(), 1);
  } else {
    ::unsetenv("ORVELLE_TINGWU_ENDPOINT");
  }
}

OpenApiMock::OpenApiMock(MockKeys keys) : keys_(std::move(keys)) {
  // The server starts in the constructor's body, when the other members already exist, since a
  // request may call handle() from another thread at once.
  server_ = std::make_unique<HttpServer>([this](const SeenRequest& r) { return handle(r); });
}

OpenApiMock::~OpenApiMock() { server_.reset(); }

std::string OpenApiMock::endpoint() const { return server_->base_url(); }
// Takes no lock, and must not: check() calls it while handle() holds mu_, which is not recursive.
std::string OpenApiMock::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

void OpenApiMock::push_answer(Call call, CannedReply reply) {
  std::lock_guard lock(mu_);
  // Replies queue up separately for each kind, so one scripted for StopTask waits there however
  // many tasks are created first.
  scripted_[call].push_back(std::move(reply));
}

void OpenApiMock::set_meeting_join_url(std::string url) {
  std::lock_guard lock(mu_);
  meeting_join_url_ = std::move(url);
}

void OpenApiMock::add_vocabulary(std::string id) {
  std::lock_guard lock(mu_);
  vocabularies_.insert(std::move(id));
}

std::vector<RecordedCall> OpenApiMock::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<RecordedCall> OpenApiMock::calls(Call call) const {
  std::vector<RecordedCall> out;
  // calls() locks mu_ itself and returns a copy. Locking here as well would deadlock.
  for (auto& c : calls())
    if (c.call == call) out.push_back(c);
  return out;
}

std::vector<std::string> OpenApiMock::problems() const {
  std::vector<std::string> out;
  const auto all = calls();
  // The number is the position among all calls, not within the kind: a faulty stop after one
  // creation is reported as "StopTask #1: ...".
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& p : all[i].problems) out.push_back(call_name(all[i].call) + " #" + std::to_string(i) + ": " + p);
  return out;
}

std::vector<std::string> OpenApiMock::created_tasks() const {
  std::lock_guard lock(mu_);
  return created_;
}

std::vector<std::string> OpenApiMock::stopped_tasks() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

CannedReply OpenApiMock::json_answer(int status, const json& body) {
  CannedReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json;charset=utf-8"}};
  r.body = body.dump();
  return r;
}

CannedReply OpenApiMock::text_answer(int status, const std::string& body, const std::string& content_type) {
  CannedReply r;
  r.status = status;
  r.headers = {{"Content-Type", content_type}};
  r.body = body;
  return r;
}

// Only builds the reply. Scripting it does not add the id to created_, so the mock's own answer to
// a later stop of that task is an error.
CannedReply OpenApiMock::task_created(const std::string& task_id, const std::string& url) {
  return json_answer(200, {{"Code", "0"},
                           {"Data", {{"MeetingJoinUrl", url}, {"TaskId", task_id}, {"TaskStatus", "NEW"}}},
                           {"Message", "success"},
                           {"RequestId", request_id(1)}});
}

CannedReply OpenApiMock::task_without_meeting_url(const std::string& task_id) {
  return json_answer(200, {{"Code", "0"},
                           {"Data", {{"TaskId", task_id}, {"TaskStatus", "NEW"}}},
                           {"Message", "success"},
                           {"RequestId", request_id(1)}});
}

CannedReply OpenApiMock::task_stopped(const std::string& task_id) {
  return json_answer(200, {{"Code", "0"},
                           {"Data", {{"TaskId", task_id}, {"TaskStatus", "COMPLETED"}}},
                           {"Message", "success"},
                           {"RequestId", request_id(2)}});
}

CannedReply OpenApiMock::phrases_created(const std::string& phrase_id) {
  return json_answer(200, {{"Code", "0"},
                           {"Data", {{"PhraseId", phrase_id}, {"Status", "SUCCEEDED"}}},
                           {"Message", "success"},
                           {"RequestId", request_id(3)}});
}

CannedReply OpenApiMock::phrases_updated() {
  return json_answer(
      200, {{"Code", "0"}, {"Data", {{"Status", "SUCCEEDED"}}}, {"Message", "success"}, {"RequestId", request_id(4)}});
}

CannedReply OpenApiMock::service_error(int status, const std::string& code, const std::string& message) {
  return json_answer(status, {{"Code", code}, {"Message", message}, {"RequestId", request_id(5)}});
}

// Gives the prefix and 24 hex digits, so the first id with "a1" ends in 1. Both prefixes share the
// counter, so a number is not used twice. The caller must hold mu_.
std::string OpenApiMock::next_id(const char* prefix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%024x", prefix, ++counter_);
  return buf;
}

// Collects every difference it finds instead of stopping at the first. The order of the checks
// counts, because handle() puts the first problem into its error message. The caller must hold
// mu_, since nonces_ is read and changed here.
std::vector<std::string> OpenApiMock::check(const SeenRequest& req, Call call, const json& body) {
  std::vector<std::string> p;
  const std::string token = keys_.security_token.value_or("");

  // Header order: the protocol headers, among whatever the client adds, exactly these.
  std::vector<std::string> want = {"x-acs-action",         "x-acs-version", "x-acs-date",   "x-acs-signature-nonce",
                                   "x-acs-content-sha256", "content-type",  "authorization"};
  if (!token.empty()) want.push_back("x-acs-security-token");
  std::vector<std::string> got;
  for (const auto& [name, value] : req.headers)
    if (is_protocol_header(name)) got.push_back(name);
  // Comparing whole lists catches a missing, repeated, extra or misplaced header in one step.
  // Names are compared with their letter case, although is_protocol_header ignores it when
  // selecting them.
  if (got != want) {
    std::string s;
    for (const auto& n : got) s += (s.empty() ? "" : ",") + n;
    p.push_back("protocol headers in wrong order or set: " + s);
  }
  // An absent header reads as empty text and so fails the comparisons below like any wrong value.
  auto header = [&](const char* name) { return req.header(name).value_or(""); };

  if (header("host") != host()) p.push_back("host header is " + header("host"));
  if (header("x-acs-version") != kVersion) p.push_back("x-acs-version must be 2023-09-30");
  if (header("content-type") != "application/json") p.push_back("content-type must be application/json");
  if (header("x-acs-content-sha256") != mock_sha256_hex(req.body))
    p.push_back("x-acs-content-sha256 is not the body's hash");
  // Stopping a task uses the same action name as creating one; the two differ in the query.
  const std::string want_action = call == Call::StopTask ? "CreateTask" : call_name(call);
  if (header("x-acs-action") != want_action) p.push_back("x-acs-action must be " + want_action);

  const std::string date = header("x-acs-date");
  std::tm tm{};
  // Both tests are needed: the pattern insists on the full digit counts, and strptime rejects
  // values out of range, such as month 13.
  if (!std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) ||
      strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) {
    // The distance counts in both directions, and exactly 900 seconds still passes. timegm reads
    // the fields as UTC, as the trailing Z demands.
    p.push_back("x-acs-date is not %Y-%m-%dT%H:%M:%SZ: " + date);
  } else if (std::llabs(static_cast<long long>(timegm(&tm) - std::time(nullptr))) > 15 * 60) {
    p.push_back("x-acs-date is more than 15 minutes off: " + date);
  }
  const std::string nonce = header("x-acs-signature-nonce");
  if (!std::regex_match(nonce, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
    p.push_back("x-acs-signature-nonce is not a lower-case UUID v4: " + nonce);
  // The nonce is spent even when the request is refused for another reason, so a corrected retry
  // needs a new one.
  if (!nonces_.insert(nonce).second) p.push_back("x-acs-signature-nonce was used before");
  // Without a token the header must be absent altogether; sending it empty is a problem too.
  if (token.empty() ? req.header("x-acs-security-token").has_value() : header("x-acs-security-token") != token)
    p.push_back(token.empty() ? "x-acs-security-token sent without a token" : "x-acs-security-token is wrong");

  // The signature, recomputed from the request as it arrived.
  std::vector<std::string> names = {"content-type", "host", "x-acs-action", "x-acs-content-sha256", "x-acs-date"};
  if (!token.empty()) names.push_back("x-acs-security-token");
  names.insert(names.end(), {"x-acs-signature-nonce", "x-acs-version"});
  std::string canonical_headers, signed_names;
  for (const auto& n : names) {
    canonical_headers += n + ":" + trim_spaces(header(n.c_str())) + "\n";
    signed_names += (signed_names.empty() ? "" : ";") + n;
  }
  // Each canonical header already ends in a line break, so the extra one leaves an empty line
  // before the signed names. The body is hashed afresh here, so changing it after signing breaks
  // the signature as well as the hash header.
  const std::string canonical = req.method + "\n" + req.path() + "\n" + mock_canonical_query(req.query()) + "\n" +
                                canonical_headers + "\n" + signed_names + "\n" + mock_sha256_hex(req.body);
  const std::string signature =
      mock_hmac_sha256_hex(keys_.access_key_secret, "ACS3-HMAC-SHA256\n" + mock_sha256_hex(canonical));
  const std::string want_auth = "ACS3-HMAC-SHA256 Credential=" + keys_.access_key_id +
                                ",SignedHeaders=" + signed_names + ",Signature=" + signature;
  if (header("authorization") != want_auth)
    p.push_back("SignatureDoesNotMatch: authorization is " + header("authorization"));

  // Method, path, query and body of the call.
  const std::string query = req.target.find('?') == std::string::npos ? "(none)" : req.query();
  // Compares the raw text, because the signature cannot show the order:
  // "type=realtime&operation=stop" has the same canonical query but is refused here.
  const std::string want_query = call == Call::CreateTask ? "type=realtime"
                                 : call == Call::StopTask ? "operation=stop&type=realtime"
                                                          : "(none)";
  if (query != want_query) p.push_back("query is " + query + ", want " + want_query);
  if (body.is_discarded() || !body.is_object()) {
    p.push_back("body is not a JSON object");
  } else {
    // nlohmann::json keeps object keys sorted and dump() adds no spaces, so a body such as {"b":1,
    // "a":2} differs from its own dump.
    if (body.dump() != req.body) p.push_back("body is not compact JSON with sorted keys");
    try {
      if (call == Call::CreateTask) check_create_body(body, p);
      if (call == Call::StopTask) check_stop_body(body, p);
      if (call == Call::UpdatePhrases || call == Call::CreatePhrases) check_phrases_body(body, p);
    } catch (const json::exception& e) {
      p.push_back(std::string("body has the wrong shape: ") + e.what());
    }
  }
  return p;
}

// Expects mu_ to be held and, for known kinds, a request that check() passed, since it reads the
// body and path without testing them again.
CannedReply OpenApiMock::own_answer(Call call, const RecordedCall& rec) {
  switch (call) {
    case Call::CreateTask: {
      const std::string id = next_id("a1");
      created_.push_back(id);
      return task_created(id, meeting_join_url_);
    }
    case Call::StopTask: {
      const std::string id = rec.body["Input"]["TaskId"].get<std::string>();
      // The id stays in created_ after a stop, so stopping the same task twice succeeds both
      // times.
      if (std::find(created_.begin(), created_.end(), id) == created_.end())
        return service_error(400, "InvalidParameter", "The specified TaskId does not exist.");
      return task_stopped(id);
    }
    case Call::UpdatePhrases: {
      // Skips the path and its slash; handle() has made sure that at least one character follows.
      const std::string id = rec.request.path().substr(std::string(kPhrasesPath).size() + 1);
      if (!vocabularies_.count(id))
        return service_error(400, "InvalidParameter", "The specified PhraseId does not exist.");
      return phrases_updated();
    }
    case Call::CreatePhrases: {
      const std::string id = next_id("b2");
      // Registers the new id so that a later update of it succeeds.
      vocabularies_.insert(id);
      return phrases_created(id);
    }
    default:
      return service_error(404, "InvalidAction.NotFound", "Specified api is not found.");
  }
}

CannedReply OpenApiMock::handle(const SeenRequest& req) {
  RecordedCall rec;
  rec.request = req;
  // With exceptions switched off, text that is not JSON gives a discarded value, which check()
  // reports.
  rec.body = json::parse(req.body, nullptr, false);
  const std::string path = req.path();
  if (req.method == "PUT" && path == kTasksPath) {
    // A substring test is enough to choose the kind, and it lets a stop with a badly ordered query
    // still be judged as a stop; check() then demands the exact query.
    rec.call = req.query().find("operation=stop") != std::string::npos ? Call::StopTask : Call::CreateTask;
  } else if (req.method == "PUT" && path.rfind(std::string(kPhrasesPath) + "/", 0) == 0 &&
             path.size() > std::string(kPhrasesPath).size() + 1) {
    rec.call = Call::UpdatePhrases;
  } else if (req.method == "POST" && path == kPhrasesPath) {
    rec.call = Call::CreatePhrases;
  }

  // One lock spans checking, recording and answering, so parallel requests cannot both use a nonce
  // as new or mix up the order of the records.
  std::lock_guard lock(mu_);
  if (rec.call == Call::Unknown) {
    rec.problems.push_back("no such call: " + req.method + " " + req.target);
  } else {
    rec.problems = check(req, rec.call, rec.body);
  }
  calls_.push_back(rec);
  if (rec.call == Call::Unknown) return own_answer(rec.call, rec);
  if (!rec.problems.empty()) {
    // A bad signature decides the error code even when other problems were found first. A changed
    // body lists its hash before the signature, yet is answered with SignatureDoesNotMatch.
    const bool bad_signature = std::any_of(rec.problems.begin(), rec.problems.end(), [](const std::string& s) {
      return s.rfind("SignatureDoesNotMatch", 0) == 0;
    });
    return bad_signature
               ? service_error(400, "SignatureDoesNotMatch", "Specified signature is not matched with our calculation.")
               : service_error(400, "InvalidParameter", rec.problems.front());
  }
  // Runs before the answer is chosen, so the id is noted even if the task is unknown or a scripted
  // reply reports a failure.
  if (rec.call == Call::StopTask) stopped_.push_back(rec.body["Input"]["TaskId"].get<std::string>());
  // A scripted reply replaces own_answer() entirely: no id is generated and neither created_ nor
  // vocabularies_ changes.
  if (auto& queue = scripted_[rec.call]; !queue.empty()) {
    CannedReply r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
  return own_answer(rec.call, rec);
}

}  // namespace orvelle::test::tingwu
