// A Tingwu OpenAPI on 127.0.0.1 for tests. It checks every request the way the service does,
// with its own implementation of the ACS3-HMAC-SHA256 signature (method, path, query, header
// order and values, nonce reuse, date, body hash, body shape), records what it found, and
// answers as the service answers: realtime tasks (create, stop) and transcription phrases
// (create, update). Answers can be scripted per call kind.
//
// Point the core at it with ORVELLE_TINGWU_ENDPOINT=endpoint(). Thread-safe: the server answers
// on its own threads while the test reads the records.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace orvelle::test::tingwu {

using json = nlohmann::json;

enum class Call { CreateTask, StopTask, UpdatePhrases, CreatePhrases, Unknown };
std::string call_name(Call c);

// The credentials the mock expects; a token is expected exactly when it is not empty.
struct MockKeys {
  std::string access_key_id;
  std::string access_key_secret;
  std::optional<std::string> security_token;
};

struct RecordedCall {
  Call call = Call::Unknown;
  SeenRequest request;
  json body;                          // the parsed body; null when it is not JSON
  std::vector<std::string> problems;  // every way the request differs from a correct one
};

class OpenApiMock {
 public:
  explicit OpenApiMock(MockKeys keys);
  ~OpenApiMock();
  OpenApiMock(const OpenApiMock&) = delete;
  OpenApiMock& operator=(const OpenApiMock&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:<port>"
  std::string host() const;      // "127.0.0.1:<port>", the host a request must sign

  // The next answer to a call of this kind (in the order pushed); a request with problems is
  // still refused as the service refuses it. Without a pushed answer the mock answers itself.
  void push_answer(Call call, CannedReply reply);
  // The "MeetingJoinUrl" of the tasks it creates itself.
  void set_meeting_join_url(std::string url);
  // A vocabulary that exists, so that updating it succeeds.
  void add_vocabulary(std::string id);

  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(Call call) const;
  // The problems of all calls, each prefixed with the call's kind and index.
  std::vector<std::string> problems() const;
  std::vector<std::string> created_tasks() const;  // by the mock's own answers
  std::vector<std::string> stopped_tasks() const;  // the task id of every correct stop request

  // Answers as the service writes them.
  static CannedReply task_created(const std::string& task_id, const std::string& meeting_join_url);
  // A creation the service accepted whose answer lacks the meeting address.
  static CannedReply task_without_meeting_url(const std::string& task_id);
  static CannedReply task_stopped(const std::string& task_id);
  static CannedReply phrases_created(const std::string& phrase_id);
  static CannedReply phrases_updated();
  static CannedReply service_error(int status, const std::string& code, const std::string& message);
  static CannedReply json_answer(int status, const json& body);
  static CannedReply text_answer(int status, const std::string& body, const std::string& content_type = "text/html");

 private:
  CannedReply handle(const SeenRequest& req);
  std::vector<std::string> check(const SeenRequest& req, Call call, const json& body);
  CannedReply own_answer(Call call, const RecordedCall& rec);
  std::string next_id(const char* prefix);

  MockKeys keys_;
  mutable std::mutex mu_;
  std::vector<RecordedCall> calls_;
  std::map<Call, std::deque<CannedReply>> scripted_;
  std::set<std::string> nonces_;
  std::set<std::string> vocabularies_;
  std::vector<std::string> created_;
  std::vector<std::string> stopped_;
  std::string meeting_join_url_ = "wss://tingwu-realtime.example.invalid/api/ws/v1?mc=mock";
  int counter_ = 0;
  std::unique_ptr<HttpServer> server_;  // last: stops before the state above goes
};

// Points ORVELLE_TINGWU_ENDPOINT at a mock for its lifetime (each test runs in its own process).
class ScopedEndpoint {
 public:
  explicit ScopedEndpoint(const std::string& endpoint);
  ~ScopedEndpoint();
  ScopedEndpoint(const ScopedEndpoint&) = delete;
  ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

 private:
  std::optional<std::string> old_;
};

// Its own signature code, for the mock and for tests that tamper with requests.
std::string mock_sha256_hex(const std::string& bytes);
std::string mock_hmac_sha256_hex(const std::string& key, const std::string& data);
std::string mock_percent_encode(const std::string& text);
// The canonical query of a raw query text (decoded, stably sorted by key, encoded again).
std::string mock_canonical_query(const std::string& raw_query);

}  // namespace orvelle::test::tingwu
