/*
 * Writes the voiceprint collection as JSON text assembled by hand, and reads such text back into
 * the store. Export lists the stored rows and renders them, with separate helpers fixing the
 * number notation and the string escaping. Import parses the text, passes over unusable elements
 * and known names, inserts the rest one by one, and then has the running diarizers reload their
 * rosters.
 */
#include "diarize/voiceprint_backup.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json_limits.h"
#include "common/utf8.h"
#include "diarize/service.h"

namespace orvelle::diarize {
namespace {

using json = nlohmann::json;

// Invalid UTF-8 is replaced instead of making dump throw, so one bad name or group text cannot
// abort the whole export.
std::string json_string(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The element's embedding when it is a non-empty list of numbers only.
std::optional<std::vector<float>> numbers_only(const json& element) {
  auto it = element.find("embedding");
  if (it == element.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<float> out;
  out.reserve(it->size());
  for (const auto& item : *it) {
    // One item that is not a number rejects the whole embedding; this includes the null that
    // backup_number writes for a value that is not finite.
    if (!item.is_number()) return std::nullopt;
    out.push_back(static_cast<float>(item.get<double>()));
  }
  return out;
}

std::string text_member(const json& element, const char* key) {
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string backup_number(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same value. Only
  // the digits and the exponent are taken from it, and the notation is rebuilt below.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-1.2345e-07"
  const size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const double mag = std::fabs(v);
  if (mag >= 1e-5 && mag < 1e16) {
    // 123.5 arrives as 1.235e+02, so digits "1235" and point 3 give "123.5". 0.00012 has point -3
    // and gets three zeros after "0."; 1500 has digits "15" and point 4, so it is padded to
    // "1500.0".
    const int point = exponent + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    if (point >= n) return sign + digits + std::string(static_cast<size_t>(point - n), '0') + ".0";
    return sign + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  std::string out = sign + digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exponent < 0 ? "e-" : "e+";
  // Going through an integer drops the padding of to_chars: "e-07" becomes "e-7".
  out += std::to_string(std::abs(exponent));
  return out;
}

std::string backup_json(const std::vector<storage::VoiceprintRow>& rows) {
  std::string out = R"({"model":"campplus","version":1,"voiceprints":[)";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"embedding":[)";
    for (size_t k = 0; k < rows[i].embedding.size(); ++k) {
      if (k > 0) out += ',';
      // Widening comes before formatting, so the digits are those of the 64-bit value: a stored
      // 0.1f is written as 0.10000000149011612.
      out += backup_number(static_cast<double>(rows[i].embedding[k]));
    }
    out += R"(],"groups":)" + json_string(rows[i].groups) + R"(,"name":)" + json_string(rows[i].name) + "}";
  }
  return out + "]}";
}

Result<std::string> export_voiceprints() {
  storage::Storage* store = storage::ensure();
  if (store == nullptr) return std::string(kEmptyBackup);
  auto rows = store->list_voiceprints();
  if (!rows) return std::move(rows).error();
  return backup_json(*rows);
}

Result<uint32_t> import_voiceprints(std::string_view text) {
  storage::Storage* store = storage::ensure();
  if (store == nullptr) return 0u;
  auto parsed = parse_json_limited(text);
  if (!parsed) return std::move(parsed).error();
  const json doc = std::move(*parsed);
  if (!doc.is_object()) return 0u;
  auto list = doc.find("voiceprints");
  if (list == doc.end() || !list->is_array()) return 0u;
  auto rows = store->list_voiceprints();
  if (!rows) return std::move(rows).error();
  // The set is not extended during the loop, so a new name that occurs twice in the backup reaches
  // insert_voiceprint twice.
  std::set<std::string> stored;
  for (const auto& r : *rows) stored.insert(r.name);

  uint32_t imported = 0;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const std::string name(trim_unicode(text_member(element, "name")));
    if (name.empty() || stored.count(name) != 0) continue;
    auto embedding = numbers_only(element);
    if (!embedding) continue;
    auto id = store->insert_voiceprint(name, *embedding);
    if (!id) {
      if (imported > 0) reload_roster_all();  // the running diarizers learn what was stored
      return std::move(id).error();
    }
    const std::string groups = text_member(element, "groups");
    // Groups are secondary: if storing them fails, the voiceprint still counts as imported.
    if (!trim_unicode(groups).empty()) (void)store->set_voiceprint_groups(*id, groups);
    ++imported;
  }
  reload_roster_all();
  return imported;
}

}  // namespace orvelle::diarize
