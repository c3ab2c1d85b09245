/*
 * Keeps a list of words with weights in memory and mirrors it to one preference as JSON text.
 * Loading passes each stored item through readItem and keeps what it accepts. Adding and removing
 * edit the list, emit the signal, then await save, which writes the whole list again rather than
 * the one edit. Because the signal comes before the write, listeners see the new list even when
 * save throws.
 */
#include "hotwords/hotword_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "parlivo/platform.h"
#include "prefs/preferences_error.h"

namespace parlivo {
namespace {

using Json = nlohmann::ordered_json;

// One stored item, or none when it cannot be read as a hot word.
std::optional<Hotword> readItem(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  Hotword h;
  // A word that is not a string is taken as its JSON text, so 42 becomes "42"; a null or missing
  // word stays empty and rejects the item below.
  if (auto w = item.find("word"); w != item.end() && !w->is_null())
    h.word = w->is_string() ? QString::fromStdString(w->get<std::string>()) : QString::fromStdString(w->dump());
  h.word = h.word.trimmed();
  if (h.word.isEmpty()) return std::nullopt;
  h.weight = HotwordStore::kNewWeight;
  if (auto w = item.find("weight"); w != item.end() && !w->is_null()) {
    if (!w->is_number()) return std::nullopt;
    // Fractions are cut toward zero: 2.9 becomes 2.
    const double v = std::trunc(w->get<double>());
    // Converting a double outside the qint32 range would be undefined behaviour, so the item is
    // rejected first.
    if (v < double(std::numeric_limits<qint32>::min()) || v > double(std::numeric_limits<qint32>::max()))
      return std::nullopt;
    h.weight = qint32(v);
  }
  return h;
}

}  // namespace

HotwordStore::HotwordStore(Preferences& prefs, QObject* parent) : QObject(parent), prefs_(prefs) {}

QCoro::Task<> HotwordStore::load() {
  const std::optional<QString> stored = prefs_.stringValue(kKey);
  if (!stored) co_return;
  Json list;
  try {
    list = parseJson(*stored);
  } catch (const std::exception&) {
    // Unreadable text leaves the list in memory untouched and emits nothing.
    co_return;
  }
  if (!list.is_array()) co_return;
  words_.clear();
  for (const Json& item : list)
    if (auto h = readItem(item)) words_.append(*h);
  emit changed();
}

QCoro::Task<bool> HotwordStore::add(QString word) {
  word = word.trimmed();
  if (word.isEmpty()) co_return false;
  if (std::any_of(words_.cbegin(), words_.cend(), [&](const Hotword& h) { return h.word == word; })) co_return false;
  words_.append(Hotword{word, std::clamp(kNewWeight, kMinWeight, kMaxWeight)});
  emit changed();
  co_await save();
  co_return true;
}

QCoro::Task<> HotwordStore::removeAt(int index) {
  // An index out of range neither signals nor writes.
  if (index < 0 || index >= words_.size()) co_return;
  words_.removeAt(index);
  emit changed();
  co_await save();
}

QCoro::Task<> HotwordStore::save() {
  Json list = Json::array();
  for (const Hotword& h : words_) {
    Json item = Json::object();
    item["word"] = h.word.toStdString();
    item["weight"] = h.weight;
    list.push_back(std::move(item));
  }
  if (!prefs_.setValue(kKey, QString::fromStdString(list.dump()))) throw PreferencesWriteError(kKey);
  co_return;
}

}  // namespace parlivo
