#include "transcript/transcript_text.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstdint>

namespace parlivo {

int scriptClassOf(char32_t c) {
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

namespace transcript {
namespace {

struct CodePoint {
  char32_t value;
  qsizetype width;  // UTF-16 units: 1, or 2 for a valid surrogate pair
};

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
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const CodePoint cp = codePointAt(text, i);
    if (!isDropped(cp.value)) {
      if (cp.width == 1 && QChar::isSurrogate(cp.value)) {
        out.append(QChar(char16_t(cp.value)));  // an unpaired surrogate stays as it is
      } else {
        const char32_t lower = lowerKeepingWidth(cp.value);
        if (QChar::requiresSurrogates(lower)) {
          out.append(QChar(QChar::highSurrogate(lower)));
          out.append(QChar(QChar::lowSurrogate(lower)));
        } else {
          out.append(QChar(char16_t(lower)));
        }
      }
    }
    i += cp.width;
  }
  return out;
}

qsizetype _rawIndexAfter(QStringView text, qsizetype n) {
  if (n <= 0) return 0;
  qsizetype counted = 0;
  for (qsizetype i = 0; i < text.size();) {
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

  std::array<uint16_t, kWindow + 1> rowA{};
  std::array<uint16_t, kWindow + 1> rowB{};
  uint16_t* prev = rowA.data();
  uint16_t* cur = rowB.data();
  const char16_t* B = reinterpret_cast<const char16_t*>(bw.utf16());
  int best = 0, bestI = 0, bestJ = 0;
  for (int i = 0; i < na; ++i) {
    const char16_t ai = aw[i].unicode();
    cur[0] = 0;
    uint16_t rowMax = 0;
    for (int j = 0; j < nb; ++j) {
      const uint16_t v = B[j] == ai ? uint16_t(prev[j] + 1) : uint16_t(0);
      cur[j + 1] = v;
      rowMax = v > rowMax ? v : rowMax;
    }
    if (rowMax > best) {
      int j = 0;
      while (cur[j + 1] != rowMax) ++j;
      best = rowMax;
      bestI = i;
      bestJ = j;
    }
    std::swap(prev, cur);
  }
  if (best == 0) return r;
  r.len = best;
  r.aStart = int(aOffset) + bestI - best + 1;
  r.bStart = bestJ - best + 1;
  return r;
}

QString _trimOverlap(QStringView prev, QStringView cur) {
  const QString na = _normalize(prev);
  const QString nb = _normalize(cur);
  if (na.isEmpty() || nb.isEmpty()) return cur.toString();
  const qsizetype top = std::min<qsizetype>(nb.size(), 60);
  for (qsizetype n = top; n >= 6; --n) {
    for (qsizetype k = 0; k <= 2 && k + n <= nb.size(); ++k) {
      if (QStringView(na).endsWith(QStringView(nb).mid(k, n))) {
        return cur.mid(_rawIndexAfter(cur, n + k)).trimmed().toString();
      }
    }
  }
  return cur.toString();
}

bool _mixedScript(QStringView text) {
  int first = 0;
  for (qsizetype i = 0; i < text.size();) {
    const CodePoint cp = codePointAt(text, i);
    const int c = scriptClassOf(cp.value);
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
    const int c = scriptClassOf(cp.value);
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
    const int c = scriptClassOf(cp.value);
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

Bigrams _bigrams(QStringView norm) {
  Bigrams out;
  if (norm.isEmpty()) return out;
  if (norm.size() == 1) {
    out.push_back((quint64(1) << 32) | norm[0].unicode());
    return out;
  }
  out.reserve(norm.size() - 1);
  for (qsizetype i = 0; i + 1 < norm.size(); ++i)
    out.push_back((quint64(norm[i].unicode()) << 16) | norm[i + 1].unicode());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double _similarity(QStringView a, const Bigrams& ba, QStringView b, const Bigrams& bb) {
  if (a.isEmpty() || b.isEmpty()) return 0;
  if (a == b) return 1;
  if (ba.empty() || bb.empty()) return 0;
  size_t common = 0;
  for (size_t i = 0, j = 0; i < ba.size() && j < bb.size();) {
    if (ba[i] < bb[j]) {
      ++i;
    } else if (bb[j] < ba[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  const double jaccard = double(common) / double(ba.size() + bb.size() - common);
  const QStringView shorter = a.size() <= b.size() ? a : b;
  const QStringView longer = a.size() <= b.size() ? b : a;
  if (shorter.size() * 2 >= longer.size() && longer.contains(shorter) && jaccard < 0.9) return 0.9;
  return jaccard;
}

double _similarity(QStringView a, QStringView b) {
  if (a.isEmpty() || b.isEmpty()) return 0;
  if (a == b) return 1;
  return _similarity(a, _bigrams(a), b, _bigrams(b));
}

}  // namespace transcript
}  // namespace parlivo
