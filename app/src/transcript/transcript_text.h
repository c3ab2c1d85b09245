// Text functions of the transcript: normalisation, counted characters, script classes, the
// longest common substring, the overlap trim, the script split and the similarity measure.
// Characters are classified by code point (a valid surrogate pair is one code point); lengths
// and indices count UTF-16 units, and normalisation never changes the units of what it keeps.
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <iterator>
#include <vector>

namespace parlivo {

// Script class of a code point: 1 CJK, 2 Hangul, 3 Latin, 4 Cyrillic, 5 Arabic, 6 Thai,
// 7 Devanagari, 8 Greek and Hebrew, 0 none.
int scriptClassOf(char32_t codePoint);

namespace transcript {

// Lower case, without white space, punctuation and symbols.
QString _normalize(QStringView text);

// Index in `text` just after its n-th counted unit (units of characters that survive
// normalisation), or the length of `text` when it has fewer. Never splits a surrogate pair.
qsizetype _rawIndexAfter(QStringView text, qsizetype n);

struct LcsResult {
  int len = 0;
  int aStart = 0;  // in a
  int bStart = 0;  // in b
};
// Longest common run of units between the last 320 units of a and the first 320 of b; the first
// found (by position in a, then in b) wins ties.
LcsResult _lcs(QStringView a, QStringView b);
// True when the windows of _lcs share a run of at least `n` units; a quick test that spares
// the full comparison when no run can be long enough.
bool hasCommonRun(QStringView a, QStringView b, int n);

// `cur` without a beginning that repeats the end of `prev` (6 to 60 normalised units, after up
// to 2 others), trimmed; `cur` unchanged when there is no such overlap.
QString _trimOverlap(QStringView prev, QStringView cur);
// The same with both texts already normalised (na of prev, nb of cur).
QString _trimOverlap(QStringView cur, QStringView na, QStringView nb);

// True when the text holds code points of at least two non-zero script classes.
bool _mixedScript(QStringView text);

struct ScriptPiece {
  QString text;
  int scriptLen = 0;  // code points of a non-zero class
};
// Pieces of one script class each; class-0 characters stay with the piece they follow (or the
// piece they begin). Joined, the pieces give the text back.
std::vector<ScriptPiece> _splitByScript(QStringView text);

// The class with the most code points (the first met wins ties), or -1 when none.
int _scriptKind(QStringView text);

// The distinct two-unit substrings of a normalised text, each packed into 32 bits; a one-unit
// text gives itself, packed behind U+FFFF (a noncharacter, never in real text). Kept in an
// open-addressed table at most half full: made in one pass, and a look-up is a probe or two.
class Bigrams {
 public:
  Bigrams() = default;
  template <typename It>
  Bigrams(It first, It last) {
    reserve(size_t(std::distance(first, last)));
    for (; first != last; ++first) insert(*first);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(quint32 key) const {
    if (key == 0) return hasZero_;
    if (slots_.empty()) return false;
    for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return true;
      if (slots_[i] == 0) return false;
    }
  }
  // Calls f(key) for every key once, in no particular order; stops early when f returns false.
  template <typename F>
  void forEach(F&& f) const {
    if (hasZero_ && !f(quint32(0))) return;
    for (quint32 k : slots_)
      if (k != 0 && !f(k)) return;
  }
  // The same keys.
  bool operator==(const Bigrams& other) const;
  // False when fewer than `needed` keys of the set can be in `other`: each bit of the set's
  // signature that the other's lacks stands for at least one key of its own.
  bool mayShare(const Bigrams& other, size_t needed) const;

 private:
  friend Bigrams _bigrams(QStringView norm);
  void reserve(size_t keys);
  void insert(quint32 key);
  void place(quint32 key);  // into the table alone
  // The keys of each two units in a row of `n` units; the room for them is reserved.
  void insertPairs(const char16_t* units, size_t n);
  size_t slotOf(quint32 key) const { return size_t((key * 0x9E3779B1u) >> shift_) & mask_; }

  std::vector<quint32> slots_;  // 0 marks a free slot; the key 0 is kept aside
  std::array<quint64, 16> signature_{};  // a bit per key, at a position from its hash
  size_t mask_ = 0;
  int shift_ = 32;
  size_t size_ = 0;
  bool hasZero_ = false;
};
Bigrams _bigrams(QStringView norm);

// What can be told of a normalised text's bigrams without their table: a bit for each, at the
// position the table's signature gives it, and bounds on how many distinct bigrams there are.
struct BigramSignature {
  std::array<quint64, 16> bits{};
  size_t fewest = 0;  // the bits set: each stands for a bigram of its own
  size_t most = 0;    // the pairs of units (1 for a one-unit text)
};
BigramSignature _bigramSignature(QStringView norm);
// True when the signatures alone show that _similarity(a, b) < threshold. False does not say
// that the texts are similar.
bool _signaturesRuleOut(QStringView a, const BigramSignature& sa, QStringView b, const BigramSignature& sb,
                        double threshold);

// Similarity of two normalised texts from 0 to 1.
double _similarity(QStringView a, QStringView b);
// The same with both texts' bigrams already made.
double _similarity(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb);
// _similarity(a, ba, b, bb) >= threshold, found without counting every bigram of two texts
// that cannot reach it.
bool _similarAtLeast(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb, double threshold);

}  // namespace transcript
}  // namespace parlivo
