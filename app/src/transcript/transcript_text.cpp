#include "transcript/transcript_text.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace parlivo {

namespace {

inline int classOf(char32_t c) {
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF)) return 1;
  if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) return 2;
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F)) return 3;
  if (c >= 0x400 && c <= 0x4FF) return 4;
  if (c >= 0x600 && c <= 0x6FF) return 5;
  if (c >= 0xE00 && c <= 0xE7F) return 6;
  if (c >= 0x900 && c <= 0x97F) return 7;
  if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x590 && c <= 0x5FF)) return 8;
  return 0;
}

}  // namespace

int scriptClassOf(char32_t c) { return classOf(c); }

namespace transcript {
namespace {

struct CodePoint {
  char32_t value;
  qsizetype width;  // UTF-16 units: 1, or 2 for a valid surrogate pair
};

// Whether the 8 units at `p` are all Han ideographs of the main block (U+4E00 to U+9FFF), the
// most of a Chinese text: letters without case, one unit each, class 1. Looked at all at once.
inline bool eightHan(const char16_t* p) {
  using Units = quint16 __attribute__((vector_size(16)));
  Units v;
  std::memcpy(&v, p, sizeof v);
  const Units outside = (v - quint16(0x4E00)) > quint16(0x9FFF - 0x4E00);
  quint64 halves[2];
  std::memcpy(halves, &outside, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

inline CodePoint codePointAt(QStringView s, qsizetype i) {
  const char16_t u = s[i].unicode();
  if (QChar::isHighSurrogate(u) && i + 1 < s.size()) {
    const char16_t low = s[i + 1].unicode();
    if (QChar::isLowSurrogate(low)) return {QChar::surrogateToUcs4(u, low), 2};
  }
  return {u, 1};
}

bool classifyDropped(char32_t c) {
  if (QChar::isSpace(c)) return true;
  switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

// White space, punctuation and symbols: what normalisation removes and counting skips.
inline bool isDropped(char32_t c) {
  static const std::array<bool, 128> ascii = [] {
    std::array<bool, 128> t{};
    for (char32_t i = 0; i < 128; ++i) t[i] = classifyDropped(i);
    return t;
  }();
  return c < 128 ? ascii[c] : classifyDropped(c);
}

// Lower case of one code point, kept only when it takes as many units as the original.
inline char32_t lowerKeepingWidth(char32_t c) {
  if (c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const char32_t lower = QChar::toLower(c);
  return QChar::requiresSurrogates(lower) == QChar::requiresSurrogates(c) ? lower : c;
}

}  // namespace

QString _normalize(QStringView text) {
  QString out(text.size(), Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  qsizetype n = 0;
  const qsizetype size = text.size();
  const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = 0; i < size;) {
    if (size - i >= 8 && eightHan(in + i)) {
      std::memcpy(o + n, in + i, 8 * sizeof(char16_t));
      n += 8;
      i += 8;
      continue;
    }
    const char16_t u = in[i];
    // Han ideographs and Hangul syllables: letters without case, kept as they are.
    if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xAC00 && u <= 0xD7A3)) {
      o[n++] = u;
      ++i;
      continue;
    }
    const CodePoint cp = codePointAt(text, i);
    i += cp.width;
    if (isDropped(cp.value)) continue;
    if (cp.width == 1 && QChar::isSurrogate(cp.value)) {
      o[n++] = char16_t(cp.value);  // an unpaired surrogate stays as it is
      continue;
    }
    const char32_t lower = lowerKeepingWidth(cp.value);
    if (QChar::requiresSurrogates(lower)) {
      o[n++] = QChar::highSurrogate(lower);
      o[n++] = QChar::lowSurrogate(lower);
    } else {
      o[n++] = char16_t(lower);
    }
  }
  out.truncate(n);
  return out;
}

qsizetype _rawIndexAfter(QStringView text, qsizetype n) {
  if (n <= 0) return 0;
  qsizetype counted = 0;
  for (qsizetype i = 0; i < text.size();) {
    const char16_t u = text[i].unicode();
    if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xAC00 && u <= 0xD7A3)) {
      if (++counted >= n) return i + 1;
      ++i;
      continue;
    }
    const CodePoint cp = codePointAt(text, i);
    if (!isDropped(cp.value)) {
      counted += cp.width;
      if (counted >= n) return i + cp.width;
    }
    i += cp.width;
  }
  return text.size();
}

LcsResult _lcs(QStringView a, QStringView b) {
  constexpr qsizetype kWindow = 320;
  const qsizetype aOffset = a.size() > kWindow ? a.size() - kWindow : 0;
  const QStringView aw = a.mid(aOffset);
  const QStringView bw = b.left(std::min(b.size(), kWindow));
  LcsResult r;
  const int na = int(aw.size());
  const int nb = int(bw.size());
  if (na == 0 || nb == 0) return r;

  // Two rows of run lengths (a run is at most 320 long, so 16 bits hold it), computed eight
  // cells at a time.
  using Lanes = int16_t __attribute__((vector_size(16)));
  constexpr int kLanes = 8;
  std::array<int16_t, kWindow + 1> rowA{};
  std::array<int16_t, kWindow + 1> rowB{};
  int16_t* prev = rowA.data();
  int16_t* cur = rowB.data();
  const char16_t* B = reinterpret_cast<const char16_t*>(bw.utf16());
  int best = 0, bestI = 0, bestJ = 0;
  for (int i = 0; i < na; ++i) {
    const int16_t ai = int16_t(aw[i].unicode());
    const Lanes a = {ai, ai, ai, ai, ai, ai, ai, ai};
    const Lanes one = {1, 1, 1, 1, 1, 1, 1, 1};
    Lanes lanesMax = {};
    int j = 0;
    for (; j + kLanes <= nb; j += kLanes) {
      Lanes b, p;
      std::memcpy(&b, B + j, sizeof b);
      std::memcpy(&p, prev + j, sizeof p);
      const Lanes v = (p + one) & (b == a);
      std::memcpy(cur + 1 + j, &v, sizeof v);
      lanesMax = lanesMax > v ? lanesMax : v;
    }
    int16_t rowMax = 0;
    for (int k = 0; k < kLanes; ++k) rowMax = std::max<int16_t>(rowMax, lanesMax[k]);
    for (; j < nb; ++j) {
      const int16_t v = int16_t(B[j]) == ai ? int16_t(prev[j] + 1) : int16_t(0);
      cur[j + 1] = v;
      rowMax = std::max(rowMax, v);
    }
    cur[0] = 0;
    if (rowMax > best) {
      int k = 0;
      while (cur[k + 1] != rowMax) ++k;
      best = rowMax;
      bestI = i;
      bestJ = k;
    }
    std::swap(prev, cur);
  }
  if (best == 0) return r;
  r.len = best;
  r.aStart = int(aOffset) + bestI - best + 1;
  r.bStart = bestJ - best + 1;
  return r;
}

bool hasCommonRun(QStringView a, QStringView b, int n) {
  constexpr qsizetype kWindow = 320;
  const QStringView aw = a.mid(a.size() > kWindow ? a.size() - kWindow : 0);
  const QStringView bw = b.left(std::min(b.size(), kWindow));
  if (n <= 0) return true;
  if (aw.size() < n || bw.size() < n) return false;
  // A common run of n holds a common gram of q units that starts in a at a multiple of
  // s = n - q + 1. The grams of a at those starts go in a small table; every gram of b is looked
  // up there, and a hit is followed along its diagonal to see how long the run is.
  const qsizetype q = std::min(n, 4);
  const qsizetype step = n - q + 1;
  const auto gram = [q](QStringView s, qsizetype at) {
    quint64 key = 0;
    std::memcpy(&key, s.utf16() + at, size_t(q) * sizeof(char16_t));
    return key;
  };
  constexpr size_t kSlots = 512;  // more than twice the grams of a window at step 1
  std::array<quint64, kSlots> keys;  // set where a start is
  std::array<int16_t, kSlots> starts;
  starts.fill(-1);
  const auto slotOf = [](quint64 key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 55); };
  for (qsizetype i = 0; i + q <= aw.size(); i += step) {
    size_t slot = slotOf(gram(aw, i));
    while (starts[slot] >= 0) slot = (slot + 1) & (kSlots - 1);
    keys[slot] = gram(aw, i);
    starts[slot] = int16_t(i);
  }
  for (qsizetype j = 0; j + q <= bw.size(); ++j) {
    const quint64 key = gram(bw, j);
    for (size_t slot = slotOf(key); starts[slot] >= 0; slot = (slot + 1) & (kSlots - 1)) {
      if (keys[slot] != key) continue;
      const qsizetype i = starts[slot];
      qsizetype before = 0, after = q;
      while (before < std::min(i, j) && aw[i - before - 1] == bw[j - before - 1]) ++before;
      while (i + after < aw.size() && j + after < bw.size() && aw[i + after] == bw[j + after]) ++after;
      if (before + after >= n) return true;
    }
  }
  return false;
}

QString _trimOverlap(QStringView prev, QStringView cur) { return _trimOverlap(cur, _normalize(prev), _normalize(cur)); }

QString _trimOverlap(QStringView cur, QStringView na, QStringView nb) {
  if (na.isEmpty() || nb.isEmpty()) return cur.toString();
  const qsizetype top = std::min<qsizetype>(nb.size(), 60);
  const char16_t last = na.back().unicode();
  for (qsizetype n = std::min(top, na.size()); n >= 6; --n) {
    const char16_t first = na[na.size() - n].unicode();
    for (qsizetype k = 0; k <= 2 && k + n <= nb.size(); ++k) {
      // Both ends first: most candidates differ there.
      if (nb[k + n - 1].unicode() != last || nb[k].unicode() != first) continue;
      if (na.endsWith(nb.mid(k, n))) {
        return cur.mid(_rawIndexAfter(cur, n + k)).trimmed().toString();
      }
    }
  }
  return cur.toString();
}

bool _mixedScript(QStringView text) {
  int first = 0;
  const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = 0; i < text.size();) {
    if (text.size() - i >= 8 && eightHan(units + i)) {
      if (first != 0 && first != 1) return true;
      first = 1;
      i += 8;
      continue;
    }
    const CodePoint cp = codePointAt(text, i);
    const int c = classOf(cp.value);
    if (c != 0) {
      if (first == 0) {
        first = c;
      } else if (c != first) {
        return true;
      }
    }
    i += cp.width;
  }
  return false;
}

std::vector<ScriptPiece> _splitByScript(QStringView text) {
  std::vector<ScriptPiece> pieces;
  ScriptPiece current;
  int currentClass = 0;  // 0 while the piece holds only class-0 characters
  for (qsizetype i = 0; i < text.size();) {
    const CodePoint cp = codePointAt(text, i);
    const int c = classOf(cp.value);
    if (c != 0 && currentClass != 0 && c != currentClass) {
      pieces.push_back(std::move(current));
      current = ScriptPiece{};
    }
    if (c != 0) {
      currentClass = c;
      ++current.scriptLen;
    }
    current.text.append(text.mid(i, cp.width));
    i += cp.width;
  }
  if (!current.text.isEmpty()) pieces.push_back(std::move(current));
  return pieces;
}

int _scriptKind(QStringView text) {
  std::array<int, 9> counts{};
  std::array<int, 9> firstAt{};
  int order = 0;
  for (qsizetype i = 0; i < text.size();) {
    const CodePoint cp = codePointAt(text, i);
    const int c = classOf(cp.value);
    if (c != 0 && counts[c]++ == 0) firstAt[c] = order++;
    i += cp.width;
  }
  int kind = -1;
  for (int c = 1; c < 9; ++c) {
    if (counts[c] == 0) continue;
    if (kind < 0 || counts[c] > counts[kind] || (counts[c] == counts[kind] && firstAt[c] < firstAt[kind])) kind = c;
  }
  return kind;
}

namespace {
// The signature bit of a bigram, of 1024.
quint32 signatureBit(quint32 key) { return (key * 0x2545F491u) >> 22; }

// The bits set in a word, counted in place: the baseline x86-64 has no popcnt instruction, and
// std::popcount calls a library function for each word.
inline size_t bitsSet(quint64 x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return size_t((x * 0x0101010101010101ull) >> 56);
}
}  // namespace

void Bigrams::reserve(size_t keys) {
  size_t room = 16;
  int bits = 4;
  while (room < 2 * keys) {
    room *= 2;
    ++bits;
  }
  slots_.assign(room, 0);
  mask_ = room - 1;
  shift_ = 32 - bits;
}

void Bigrams::insert(quint32 key) {
  const quint32 bit = signatureBit(key);
  signature_[bit >> 6] |= quint64(1) << (bit & 63);
  place(key);
}

inline void Bigrams::place(quint32 key) {
  if (key == 0) {
    size_ += !hasZero_;
    hasZero_ = true;
    return;
  }
  for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
    if (slots_[i] == key) return;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++size_;
      return;
    }
  }
}

void Bigrams::insertPairs(const char16_t* units, size_t n) {
  // The signature first, then the table: two loops without a dependence between them.
  for (size_t i = 0; i + 1 < n; ++i) {
    const quint32 bit = signatureBit((quint32(units[i]) << 16) | units[i + 1]);
    signature_[bit >> 6] |= quint64(1) << (bit & 63);
  }
  for (size_t i = 0; i + 1 < n; ++i) place((quint32(units[i]) << 16) | units[i + 1]);
}

bool Bigrams::operator==(const Bigrams& other) const {
  if (size_ != other.size_) return false;
  bool same = true;
  forEach([&](quint32 k) { return same = other.contains(k); });
  return same;
}

bool Bigrams::mayShare(const Bigrams& other, size_t needed) const {
  if (size_ < needed) return false;
  const size_t spare = size_ - needed;  // keys that may be missing from the other
  size_t own = 0;
  for (size_t i = 0; i < signature_.size(); ++i) {
    own += bitsSet(signature_[i] & ~other.signature_[i]);
    if (own > spare) return false;
  }
  return true;
}

Bigrams _bigrams(QStringView norm) {
  Bigrams out;
  if (norm.isEmpty()) return out;
  if (norm.size() == 1) {
    out.reserve(1);
    out.insert((quint32(0xFFFF) << 16) | norm[0].unicode());
    return out;
  }
  out.reserve(size_t(norm.size() - 1));
  out.insertPairs(reinterpret_cast<const char16_t*>(norm.utf16()), size_t(norm.size()));
  return out;
}

namespace {

// The number of bigrams two sets share. Stops early, with a smaller count, once fewer than
// `needed` can still be reached.
size_t commonBigrams(const Bigrams& ba, const Bigrams& bb, size_t needed) {
  const Bigrams& small = ba.size() <= bb.size() ? ba : bb;
  const Bigrams& large = &small == &ba ? bb : ba;
  size_t common = 0, left = small.size();
  small.forEach([&](quint32 k) {
    common += large.contains(k);
    --left;
    return common + left >= needed;
  });
  return common;
}

// Jaccard index of the bigram sets, with the floor for a text inside another.
double jaccardWithFloor(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb, size_t common) {
  const double jaccard = double(common) / double(ba.size() + bb.size() - common);
  const bool aShorter = a.size() <= b.size();
  const QStringView shorter = aShorter ? a : b;
  const QStringView longer = aShorter ? b : a;
  // A text inside another has all its bigrams there: only then is the search worth making.
  const size_t shorterBigrams = aShorter ? ba.size() : bb.size();
  if (jaccard < 0.9 && shorter.size() * 2 >= longer.size() && common == shorterBigrams && longer.contains(shorter))
    return 0.9;
  return jaccard;
}

}  // namespace

BigramSignature _bigramSignature(QStringView norm) {
  BigramSignature s;
  const auto* u = reinterpret_cast<const char16_t*>(norm.utf16());
  const size_t n = size_t(norm.size());
  const auto set = [&](quint32 key) {
    const quint32 bit = signatureBit(key);
    s.bits[bit >> 6] |= quint64(1) << (bit & 63);
  };
  if (n == 1) set((quint32(0xFFFF) << 16) | u[0]);
  for (size_t i = 0; i + 1 < n; ++i) set((quint32(u[i]) << 16) | u[i + 1]);
  for (quint64 w : s.bits) s.fewest += bitsSet(w);
  s.most = n == 1 ? 1 : n == 0 ? 0 : n - 1;
  return s;
}

bool _signaturesRuleOut(QStringView a, const BigramSignature& sa, QStringView b, const BigramSignature& sb,
                        double threshold) {
  // The measure's own cases: an empty text, the same text.
  if (a.isEmpty() || b.isEmpty() || a == b) return false;
  // The bigrams of a that b lacks are at least the bits of a that b lacks, and the other way
  // round: fewer can be common than the most bigrams either has, less those.
  size_t aOnly = 0, bOnly = 0;
  for (size_t i = 0; i < sa.bits.size(); ++i) {
    aOnly += bitsSet(sa.bits[i] & ~sb.bits[i]);
    bOnly += bitsSet(sb.bits[i] & ~sa.bits[i]);
  }
  const size_t common = std::min(sa.most - std::min(aOnly, sa.most), sb.most - std::min(bOnly, sb.most));
  // The fewest common bigrams the measure could need (as _similarAtLeast counts them), with the
  // fewest distinct bigrams each text can have.
  size_t needed = size_t(std::max(0.0, std::floor(threshold * double(sa.fewest + sb.fewest) / (1 + threshold) - 1e-6)));
  const bool aShorter = a.size() <= b.size();
  if (threshold <= 0.9 && (aShorter ? a : b).size() * 2 >= (aShorter ? b : a).size())
    needed = std::min(needed, aShorter ? sa.fewest : sb.fewest);
  return common < needed;
}

double _similarity(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb) {
  if (a.isEmpty() || b.isEmpty()) return 0;
  if (a == b) return 1;
  if (ba.empty() || bb.empty()) return 0;
  return jaccardWithFloor(a, ba, b, bb, commonBigrams(ba, bb, 0));
}

bool _similarAtLeast(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb, double threshold) {
  if (a.isEmpty() || b.isEmpty() || a == b || ba.empty() || bb.empty()) return _similarity(a, ba, b, bb) >= threshold;
  // The Jaccard index c / (na + nb - c) reaches t from c >= t (na + nb) / (1 + t) on; the floor
  // needs every bigram of the shorter text. Fewer common bigrams than both cannot reach t.
  const double total = double(ba.size() + bb.size());
  size_t needed = size_t(std::max(0.0, std::floor(threshold * total / (1 + threshold) - 1e-6)));
  const bool aShorter = a.size() <= b.size();
  if (threshold <= 0.9 && (aShorter ? a : b).size() * 2 >= (aShorter ? b : a).size())
    needed = std::min(needed, aShorter ? ba.size() : bb.size());
  // Most unrelated texts are told apart by their signatures alone.
  if (!(ba.size() <= bb.size() ? ba.mayShare(bb, needed) : bb.mayShare(ba, needed))) return false;
  const size_t common = commonBigrams(ba, bb, needed);
  if (common < needed) return false;
  return jaccardWithFloor(a, ba, b, bb, common) >= threshold;
}

double _similarity(QStringView a, QStringView b) {
  if (a.isEmpty() || b.isEmpty()) return 0;
  if (a == b) return 1;
  return _similarity(a, _bigrams(a), b, _bigrams(b));
}

}  // namespace transcript
}  // namespace parlivo
