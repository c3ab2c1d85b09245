/*
 * Keeps the speaker records and decides which one a transcript line belongs to. Records are keyed
 * by id, and two indexes lead to an id: one from diarization labels, one from names. Resolving a
 * line tries the name, then the label, then gives the label a free id. Records are changed in
 * place, and every change of name or theme derives the colour again unless the user has picked
 * one.
 */
#include "speakers/speaker_config.h"

#include <QSet>

#include "common/first_character.h"
#include "theme/theme_flag.h"

namespace parlivo {
namespace {

const QString kSelfId = QStringLiteral("me");
const QString kUnknownId = QStringLiteral("x");
const QString kOtherSide = QStringLiteral("对方");
constexpr ColorPair kSelfPair{0xFF0E9F6E, 0xFF34D399};
constexpr ColorPair kGreyPair{0xFF6B7280, 0xFF9CA3AF};

// The decimal number after an id's leading "s", or none.
std::optional<int> numberOf(const QString& id) {
  // "s12" gives 12 and "s0" gives 0, while "s" and "s1a" give none.
  if (id.size() < 2 || id[0] != QLatin1Char('s')) return std::nullopt;
  qint64 n = 0;
  for (qsizetype i = 1; i < id.size(); ++i) {
    const QChar c = id[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    n = n * 10 + (c.unicode() - '0');
    // Checked after each digit, so the next multiplication cannot overflow and the result fits an
    // int.
    if (n > 1'000'000'000) return std::nullopt;
  }
  return int(n);
}

}  // namespace

SpeakerConfig::SpeakerConfig(QObject* parent) : QObject(parent) { buildDefaults(); }

// 1 gives "A" (64 + 1 is its character code), 26 gives "Z", and 27 gives the text "27".
QString SpeakerConfig::_letter(int n) {
  if (n >= 1 && n <= 26) return QString(QChar(64 + n));
  return QString::number(n);
}

QString SpeakerConfig::_defaultName(const QString& id) {
  const std::optional<int> n = numberOf(id);
  if (n && *n >= 1) return QStringLiteral("说话人 ") + _letter(*n);
  if (id == kUnknownId) return QStringLiteral("未知说话人");
  return QStringLiteral("说话人");
}

QString SpeakerConfig::_defaultAvatar(const QString& id) {
  const std::optional<int> n = numberOf(id);
  if (n && *n >= 1) return _letter(*n);
  return QStringLiteral("?");
}

ColorPair SpeakerConfig::_defaultColorPair(const QString& id) {
  // Four pairs repeat: "s5" gives (5 - 1) % 4 = 0, the pair of "s1". An id with "s" but no
  // readable number counts as 1.
  if (id.startsWith(QLatin1Char('s'))) {
    const int n = numberOf(id).value_or(1);
    if (n >= 1) return Tokens::speakerPair((n - 1) % 4);
  }
  if (id == kUnknownId) return kGreyPair;
  return kSelfPair;
}

QColor SpeakerConfig::_defaultColor(const QString& id) const { return _defaultColorPair(id).current(); }

// An FNV-1a style hash over whole code points instead of bytes, cut to 31 bits at each step. It
// depends only on the trimmed name, so a name keeps its palette index from run to run.
int SpeakerConfig::_nameHashIndex(const QString& name) {
  const QString t = name.trimmed();
  quint32 h = 0x811C9DC5u;
  for (qsizetype i = 0; i < t.size(); ++i) {
    char32_t c = t[i].unicode();
    // A surrogate pair is one code point; a lone surrogate counts as itself.
    if (QChar::isHighSurrogate(c) && i + 1 < t.size() && t[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(t[i], t[i + 1]);
      // The low half was consumed with the high one and must not be hashed again.
      ++i;
    }
    h = ((h ^ quint32(c)) * 16777619u) & 0x7FFFFFFFu;
  }
  return int(h % quint32(Tokens::kPaletteSize));
}

QColor SpeakerConfig::_colorForName(const QString& name) { return Tokens::speakerColor(_nameHashIndex(name)); }

void SpeakerConfig::add(const SpeakerRef& speaker) {
  // Replacing a record keeps its place in the order. The list and the map must hold the same ids:
  // syncTheme looks up each listed id and dereferences it unchecked.
  if (!speakers_.contains(speaker->id)) order_ << speaker->id;
  speakers_.insert(speaker->id, speaker);
}

// Makes new records instead of resetting the old ones, so whoever still holds an earlier
// SpeakerRef no longer sees later renames.
void SpeakerConfig::buildDefaults() {
  speakers_.clear();
  order_.clear();
  auto make = [](QString id, QString side, QString name, QString avatar, ColorPair color, bool isSelf) {
    auto s = std::make_shared<SpeakerInfo>();
    s->id = std::move(id);
    s->side = std::move(side);
    s->name = std::move(name);
    s->avatar = std::move(avatar);
    s->color = color.current();
    s->isSelf = isSelf;
    return s;
  };
  add(make(kSelfId, QStringLiteral("我"), QStringLiteral("麦克风"), QStringLiteral("我"), kSelfPair, true));
  for (int n = 1; n <= 4; ++n) {
    const QString id = QStringLiteral("s%1").arg(n);
    add(make(id, kOtherSide, _defaultName(id), _defaultAvatar(id), Tokens::speakerPair(n - 1), false));
  }
  add(make(kUnknownId, kOtherSide, QStringLiteral("未知说话人"), QStringLiteral("?"), kGreyPair, false));
}

// Reads the record's current name, so it has to run after the name is set. "li" gives "L"; going
// back to the default name brings the default avatar back.
void SpeakerConfig::_refreshAvatar(const QString& id) {
  SpeakerRef s = speakers_.value(id);
  if (!s || s->isSelf) return;
  const QString t = s->name.trimmed();
  if (!t.isEmpty() && t != _defaultName(id))
    s->avatar = firstCharacter(t).toUpper();
  else
    s->avatar = _defaultAvatar(id);
}

SpeakerRef SpeakerConfig::resolve(SpeakerTag tag, const std::optional<QString>& label,
                                  const std::optional<QString>& name) {
  // Runs first so that the returned record carries the colours of the current theme.
  syncTheme();
  if (tag == SpeakerTag::SelfSpeaker) return speakers_.value(kSelfId);
  // Without a label the shared unknown speaker is returned, even if a name was given.
  if (!label || label->isEmpty()) return speakers_.value(kUnknownId);

  const QString n = name ? name->trimmed() : QString();
  std::optional<QString> id;
  // The name outranks the label: if "Li" belongs to s1, a line named "Li" resolves to s1 whatever
  // its label, and that label is not assigned an id.
  if (!n.isEmpty()) {
    auto it = byName_.constFind(n);
    if (it != byName_.cend()) id = *it;
  }
  if (!id) {
    auto it = byLabel_.constFind(*label);
    if (it != byLabel_.cend()) id = *it;
  }
  if (!id) {
    // Finds the lowest number no label uses: with s1 and s2 taken, the next label gets s3. The
    // records s1 to s4 already exist from the defaults; from s5 on they are created here.
    QSet<QString> taken;
    for (const QString& v : byLabel_) taken.insert(v);
    QString fresh;
    for (int k = 1;; ++k) {
      fresh = QStringLiteral("s%1").arg(k);
      if (!taken.contains(fresh)) break;
    }
    if (!speakers_.contains(fresh)) {
      auto s = std::make_shared<SpeakerInfo>();
      s->id = fresh;
      s->side = kOtherSide;
      s->name = _defaultName(fresh);
      s->avatar = _defaultAvatar(fresh);
      s->color = _defaultColor(fresh);
      add(s);
    }
    byLabel_.insert(*label, fresh);
    id = fresh;
  }

  SpeakerRef s = speakers_.value(*id);
  if (!s) s = speakers_.value(kUnknownId);
  // A name from the line replaces only a default name, so a speaker the user renamed keeps that
  // name.
  if (!n.isEmpty() && !s->isSelf && s->name == _defaultName(s->id)) {
    s->name = n;
    _refreshAvatar(s->id);
    if (!s->colorCustom) s->color = _colorForName(n);
  }
  if (s->isSelf) return s;
  // The first speaker to carry a name keeps it in the index; default names are indexed as well.
  if (!s->name.isEmpty() && !byName_.contains(s->name)) byName_.insert(s->name, s->id);
  return s;
}

void SpeakerConfig::syncTheme() {
  const bool light = ThemeFlag::isLight();
  // light_ starts without a value, so the first call always goes on to recolour.
  if (light_ == light) return;
  light_ = light;
  for (const QString& id : order_) {
    SpeakerInfo& s = *speakers_.value(id);
    if (s.isSelf || s.colorCustom) continue;
    s.color = s.name == _defaultName(id) ? _defaultColor(id) : _colorForName(s.name);
  }
}

void SpeakerConfig::rename(const QString& id, const QString& name) {
  SpeakerRef s = speakers_.value(id);
  if (!s || s->isSelf) return;
  const QString t = name.trimmed();
  if (t.isEmpty() || t == s->name) return;
  const QString old = s->name;
  s->name = t;
  _refreshAvatar(id);
  if (!s->colorCustom) s->color = _colorForName(t);
  auto it = byName_.find(old);
  // Two speakers can share a name while the index points to one. With "Li" leading to s1, renaming
  // s2 away from "Li" must leave that entry alone.
  if (it != byName_.end() && *it == id) byName_.erase(it);
  if (!byName_.contains(t)) byName_.insert(t, id);
  emit changed();
}

void SpeakerConfig::setColor(const QString& id, const QColor& color) {
  SpeakerRef s = speakers_.value(id);
  if (!s || s->isSelf) return;
  s->color = color;
  // From here on neither a rename nor a theme change recomputes this colour.
  s->colorCustom = true;
  emit changed();
}

bool SpeakerConfig::isDefaultName(const QString& id) const {
  SpeakerRef s = speakers_.value(id);
  if (!s || s->isSelf) return true;
  return s->name == _defaultName(id);
}

void SpeakerConfig::beginSession() {
  // The indexes go together with the records; a label left pointing to s5 would find no record and
  // resolve to the unknown speaker.
  byLabel_.clear();
  byName_.clear();
  buildDefaults();
  emit changed();
}

QVariantMap SpeakerConfig::resolveFor(const QString& tagName, const QString& label, const QString& name) {
  const SpeakerTag tag = tagName == QStringLiteral("selfSpeaker") ? SpeakerTag::SelfSpeaker : SpeakerTag::Others;
  const std::optional<QString> l = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
  const std::optional<QString> n = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
  // Dereferenced unchecked because resolve falls back to "me" or "x", which buildDefaults creates
  // and nothing removes.
  return resolve(tag, l, n)->toVariantMap();
}

QVariantMap SpeakerConfig::info(const QString& id) const {
  SpeakerRef s = speakers_.value(id);
  return s ? s->toVariantMap() : QVariantMap();
}

std::optional<QString> SpeakerConfig::idForLabel(const QString& label) const {
  auto it = byLabel_.constFind(label);
  if (it == byLabel_.cend()) return std::nullopt;
  return *it;
}

std::optional<QString> SpeakerConfig::idForName(const QString& name) const {
  // Exact match: indexed names are trimmed, so a name passed with outer spaces is not found.
  auto it = byName_.constFind(name);
  if (it == byName_.cend()) return std::nullopt;
  return *it;
}

}  // namespace parlivo
