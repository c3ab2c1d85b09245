// Embedding blobs and the de-duplication of the voiceprint table.
#include <cstring>
#include <map>

#include "common/utf8.h"
#include "common/vector_math.h"
#include "storage/storage.h"

namespace orvelle::storage {

static_assert(sizeof(float) == 4, "embeddings are 32-bit floats");

std::vector<uint8_t> f32s_to_bytes(std::span<const float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    out[4 * i + 0] = static_cast<uint8_t>(bits);
    out[4 * i + 1] = static_cast<uint8_t>(bits >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(bits >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(bits >> 24);
  }
  return out;
}

std::vector<float> bytes_to_f32s(std::span<const uint8_t> blob) {
  // The integer division ignores one to three trailing bytes when the blob's length is no multiple
  // of 4.
  std::vector<float> out(blob.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t bits = static_cast<uint32_t>(blob[4 * i]) | static_cast<uint32_t>(blob[4 * i + 1]) << 8 |
                          static_cast<uint32_t>(blob[4 * i + 2]) << 16 | static_cast<uint32_t>(blob[4 * i + 3]) << 24;
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

// Merges rows that share a trimmed, lower-cased name and a dimension into the one with the lowest
// id. The whole table is read first, then the averaged keepers are written, and the other rows are
// deleted last. A failure ends the work silently at that point, and a failed read leaves the table
// untouched.
void dedupe_voiceprints(sql::Db& db) {
  struct Row {
    int64_t id;
    std::string name;
    int64_t dim;
    std::vector<float> vec;
  };
  std::vector<Row> rows;
  {
    auto st = db.prepare("SELECT id, name, dim, embedding FROM voiceprint ORDER BY id ASC");
    if (!st) return;
    for (;;) {
      auto more = st->step();
      if (!more) return;
      if (!*more) break;
      auto id = st->int64(0);
      auto name = st->text(1);
      auto dim = st->int64(2);
      auto blob = st->blob(3);
      if (!id || !name || !dim || !blob) return;
      rows.push_back({*id, std::move(*name), *dim, bytes_to_f32s(*blob)});
    }
  }
  if (rows.size() < 2) return;

  struct Keeper {
    int64_t id;
    std::string name;
    std::vector<float> sum;
    int count = 1;
  };
  std::map<std::pair<std::string, int64_t>, Keeper> keepers;
  std::vector<int64_t> doomed;
  for (auto& r : rows) {
    auto key = std::make_pair(to_lower_unicode(trim_unicode(r.name)), r.dim);
    auto it = keepers.find(key);
    if (it == keepers.end()) {
      // Rows arrive in ascending id order, so the first row of a key becomes the keeper, and its
      // vector starts the sum.
      keepers.emplace(std::move(key), Keeper{r.id, r.name, std::move(r.vec)});
      continue;
    }
    Keeper& k = it->second;
    // The count grows only with vectors that were really added, so the division below gives a true
    // mean.
    if (r.vec.size() == k.sum.size()) {
      for (size_t i = 0; i < r.vec.size(); ++i) k.sum[i] += r.vec[i];
      ++k.count;
    }
    doomed.push_back(r.id);
  }

  for (auto& [key, k] : keepers) {
    // A count of 1 means nothing was added to the sum, so the stored embedding already fits.
    if (k.count < 2) continue;
    for (float& x : k.sum) x /= static_cast<float>(k.count);
    unit_scale(k.sum);
    auto st = db.prepare("UPDATE voiceprint SET embedding = ?1, name = ?2 WHERE id = ?3");
    if (!st) return;
    st->bind_blob(1, f32s_to_bytes(k.sum)).bind(2, std::string_view(k.name)).bind(3, k.id);
    if (!st->exec()) return;  // nothing is deleted after a failed update
  }
  // Ids were collected in ascending order.
  for (int64_t id : doomed) {
    auto st = db.prepare("DELETE FROM voiceprint WHERE id = ?1");
    if (!st) return;
    st->bind(1, id);
    if (!st->exec()) return;
  }
}

}  // namespace orvelle::storage
