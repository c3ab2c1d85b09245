/*
 * Walks the top-level protobuf fields of a model file, gathers its key/value metadata and holds
 * that against the rules of the framework the model names. check_speaker_model() calls
 * read_onnx_metadata(), which steps one WireReader through the file and hands it to read_entry()
 * for each metadata entry. The stream position is the state they share, so each step must leave it
 * exactly after the value it consumed. Values that are not needed are passed over with seeks, not
 * copied into memory.
 */
#include "voiceprint/onnx_metadata.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

namespace orvelle::voiceprint {
namespace {

namespace fs = std::filesystem;

// With wire type 2 the field's tag is 14 * 8 + 2 = 114, a single byte 0x72.
constexpr uint32_t kMetadataPropsField = 14;  // ModelProto.metadata_props
constexpr uint64_t kMaxEntryBytes = 1 << 20;  // one metadata entry; real ones are tiny

// Protobuf wire reading over a file, skipping what is not needed with seeks.
class WireReader {
 public:
  // Holds a reference, so the stream must outlive the reader; `end` is the bound that lengths are
  // checked against.
  WireReader(std::ifstream& in, uint64_t end) : in_(in), end_(end) {}

  // On a failed stream tellg() gives -1, which the cast turns into the largest uint64_t, so
  // at_end() is then true.
  uint64_t pos() { return static_cast<uint64_t>(in_.tellg()); }
  bool at_end() { return pos() >= end_; }

  // Seven bits per byte, lowest group first, the high bit meaning that more follows: 0xC8 0x01 is
  // 72 + (1 << 7) = 200.
  std::optional<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int c = in_.get();
      if (c == EOF || pos() > end_) return std::nullopt;
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return v;
    }
    // Ten bytes have been read and the last still asked for more: no 64-bit value is that long.
    return std::nullopt;
  }

  bool skip(uint64_t n) {
    // Compared with what remains, since pos() + n could wrap for a huge n. A file stream may seek
    // past its end without failing, so this test is what catches a truncated file.
    if (n > end_ - pos()) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return static_cast<bool>(in_);
  }

  // Skips one field's value of the given wire type.
  bool skip_value(uint32_t wire) {
    switch (wire) {
      case 0:
        return varint().has_value();
      case 1:
        return skip(8);
      case 2: {
        auto n = varint();
        return n && skip(*n);
      }
      case 5:
        return skip(4);
      default:
        return false;  // groups (3, 4) and unknown types do not occur in ONNX files
    }
  }

  std::optional<std::string> bytes(uint64_t n) {
    // Checked before the string is allocated, so a corrupt length cannot ask for more memory than
    // the file has bytes left.
    if (n > end_ - pos()) return std::nullopt;
    std::string s(n, '\0');
    if (!in_.read(s.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return s;
  }

 private:
  std::ifstream& in_;
  uint64_t end_;
};

// One StringStringEntryProto (key = 1, value = 2) of `len` bytes.
bool read_entry(WireReader& r, uint64_t len, std::map<std::string, std::string>& out) {
  // Also keeps the sum on the next line from overflowing.
  if (len > kMaxEntryBytes) return false;
  const uint64_t end = r.pos() + len;
  std::string key, value;
  while (r.pos() < end) {
    auto tag = r.varint();
    if (!tag) return false;
    const auto field = static_cast<uint32_t>(*tag >> 3);
    const auto wire = static_cast<uint32_t>(*tag & 7);
    // Other fields of the entry are skipped. A key or value that is absent stays empty, and a
    // repeated one keeps its last occurrence.
    if ((field == 1 || field == 2) && wire == 2) {
      auto n = r.varint();
      if (!n || *n > end - r.pos()) return false;
      auto s = r.bytes(*n);
      if (!s) return false;
      (field == 1 ? key : value) = std::move(*s);
    } else if (!r.skip_value(wire)) {
      return false;
    }
  }
  // skip_value() is bounded by the file, not by this entry, so a skipped field can run past the
  // entry's end; that is refused here.
  if (r.pos() != end) return false;
  // A key that occurs in several entries keeps the value of the last.
  out[key] = value;
  return true;
}

// What sherpa-onnx reads with its "must exist" rules, per framework.
struct Requirements {
  std::set<std::string> ints;
  std::set<std::string> texts;
  std::set<std::string> normalize_types;  // allowed non-empty feature_normalize_type values
};

// nullopt for other names, including the empty string that stands for a missing "framework" key.
std::optional<Requirements> requirements(const std::string& framework) {
  if (framework == "wespeaker" || framework == "3d-speaker") {
    return Requirements{{"output_dim", "sample_rate", "normalize_samples"}, {"language"}, {"global-mean"}};
  }
  if (framework == "nemo") {
    return Requirements{
        {"output_dim", "feat_dim", "sample_rate", "window_size_ms", "window_stride_ms"}, {"language"}, {"per_feature"}};
  }
  return std::nullopt;
}

}  // namespace

Result<std::map<std::string, std::string>> read_onnx_metadata(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!in || ec) return Error("cannot read " + path.string());
  WireReader r(in, size);
  std::map<std::string, std::string> meta;
  bool saw_field = false;
  while (!r.at_end()) {
    auto tag = r.varint();
    // Field number 0 is not valid in protobuf, so a file that begins with a zero byte fails at
    // once.
    if (!tag || *tag == 0) return Error("not an ONNX model");
    const auto field = static_cast<uint32_t>(*tag >> 3);
    const auto wire = static_cast<uint32_t>(*tag & 7);
    saw_field = true;
    if (field == kMetadataPropsField && wire == 2) {
      auto len = r.varint();
      if (!len || !read_entry(r, *len, meta)) return Error("not an ONNX model");
    } else if (!r.skip_value(wire)) {
      return Error("not an ONNX model");
    }
  }
  // An empty file never enters the loop and is refused here; a model with fields but no metadata
  // returns an empty map instead.
  if (!saw_field) return Error("not an ONNX model");
  return meta;
}

Status check_speaker_model(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Error("no model file at " + path.string());
  auto meta = read_onnx_metadata(path);
  if (!meta) return std::move(meta).error();
  // A missing key and an empty value look the same to the checks below.
  auto get = [&](const std::string& k) -> std::string {
    auto it = meta->find(k);
    return it == meta->end() ? std::string() : it->second;
  };
  const std::string framework = get("framework");
  auto req = requirements(framework);
  if (!req) return Error("unsupported speaker model framework \"" + framework + "\"");
  for (const auto& k : req->ints) {
    const std::string v = get(k);
    // Zero passes here, so normalize_samples may be "0"; the next loop is stricter for two of the
    // keys.
    if (v.empty() || std::atoi(v.c_str()) < 0) return Error("speaker model metadata \"" + k + "\" missing or invalid");
  }
  // atoi() gives 0 for text without a leading number, so both "0" and "abc" fail here.
  for (const char* k : {"output_dim", "sample_rate"}) {
    if (std::atoi(get(k).c_str()) <= 0) return Error(std::string("speaker model metadata \"") + k + "\" invalid");
  }
  for (const auto& k : req->texts) {
    if (get(k).empty()) return Error("speaker model metadata \"" + k + "\" missing");
  }
  const std::string norm = get("feature_normalize_type");
  // The key is optional: absent or empty passes, while "per_feature" passes for nemo but not for
  // wespeaker.
  if (!norm.empty() && !req->normalize_types.count(norm)) {
    return Error("unsupported feature_normalize_type \"" + norm + "\"");
  }
  return {};
}

}  // namespace orvelle::voiceprint
