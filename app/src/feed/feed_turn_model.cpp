/*
 * Entries of the transcript and its live partials become speaker turns here, and the turns that
 * pass the AI filter become the rows a view reads. The entry model's signals only lower a mark,
 * `dirtyFrom_`; the transcript's own change signal then leads through `apply` to `applyNow`,
 * unless the list is held. `applyNow` learns names, renews the partial entries, has `regroup`
 * rebuild `turns_` from the mark on, and compares the result with `rows_` to send removals,
 * changes and insertions. `rowTurn_` ties each row to its turn index and must be changed together
 * with `rows_`. Turns are altered in place, so `generation_` and the version numbers, not the
 * pointers alone, tell whether one has changed.
 */
#include "feed/feed_turn_model.h"

#include <QUrl>
#include <algorithm>
#include <atomic>

#include "speakers/speaker_config.h"
#include "theme/theme_flag.h"
#include "transcript/transcript_controller.h"

namespace parlivo {

using feed::FeedTurn;
using feed::TurnPtr;

namespace {

// `size_t(tag)` indexes the two-element partial arrays, so these two enumerators must have the
// values 0 and 1.
constexpr std::array<SpeakerTag, 2> kTags{SpeakerTag::SelfSpeaker, SpeakerTag::Others};

// The first entry alone decides, so a turn must hold at least one. The order of the checks
// matters: a segment marker that also has a screenshot path is a divider, and an `aiKind` other
// than "answer" ends up as "text".
QString kindOf(const FeedTurn& t) {
  const TranscriptEntry& e = *t.entries.front();
  if (e.isSegmentMarker) return QStringLiteral("divider");
  if (e.screenshotPath) return QStringLiteral("screenshot");
  if (e.aiKind == QStringLiteral("answer")) return QStringLiteral("answer");
  return QStringLiteral("text");
}

// Versions are unique over all turns, so a tile never mistakes another turn's for its own.
quint64 nextVersion() {
  // Counts up before returning, so the first version is 1 and 0 stays free to mean "no previous
  // version".
  static std::atomic<quint64> last{0};
  return ++last;
}

}  // namespace

FeedTurnModel::FeedTurnModel(TranscriptController* transcript, SpeakerConfig* speakers, QObject* parent)
    : QAbstractListModel(parent), transcript_(transcript), speakers_(speakers) {
  QAbstractItemModel* entries = transcript->model();
  // The row handlers only note where the entries begin to differ. Rows inserted or removed shift
  // all that follow, so the first index is enough and the last one is ignored.
  connect(entries, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int) { markDirty(first); });
  connect(entries, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int) { markDirty(first); });
  connect(entries, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex&) { markDirty(topLeft.row()); });
  connect(entries, &QAbstractItemModel::modelReset, this, [this] {
    reset_ = true;
    markFull();
  });
  // The grouping waits for this signal, so several row changes before it cost one update.
  connect(transcript, &TranscriptController::changed, this, &FeedTurnModel::onTranscriptChanged);
  // The registry and the theme change how speakers look: everything is grouped again.
  auto regroup = [this] {
    // `reset_` is left alone, so the view gets row changes instead of a model reset. Grouping from
    // 0 makes new turn objects, which count as changed, so the rows are told and redraw their
    // speakers. Expansion survives because it is kept by turn id.
    markFull();
    if (held_)
      pending_ = true;
    else
      apply();
  };
  connect(speakers, &SpeakerConfig::changed, this, regroup);
  connect(&ThemeFlag::instance(), &ThemeFlag::lightChanged, this, regroup);
  applyNow(true);
}

FeedTurnModel::~FeedTurnModel() = default;

int FeedTurnModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QHash<int, QByteArray> FeedTurnModel::roleNames() const {
  return {
      {TurnIdRole, "turnId"},
      {ChannelRole, "channel"},
      {KindRole, "kind"},
      {SpeakerLabelRole, "speakerLabel"},
      {SpeakerNameRole, "speakerName"},
      {SpeakerColorRole, "speakerColor"},
      {SpeakerAvatarRole, "speakerAvatar"},
      {SpeakerIsSelfRole, "speakerIsSelf"},
      {SpeakerIdRole, "speakerKey"},
      {LiveRole, "live"},
      {HasPartialRole, "hasPartial"},
      {LongRole, "isLong"},
      {ExpandedRole, "expanded"},
      {ClippedRole, "clipped"},
      {ShowToggleRole, "showToggle"},
      {TimeTextRole, "timeText"},
      {BodyHtmlRole, "bodyHtml"},
      {BodySourceRole, "bodySource"},
      {CaretPositionRole, "caretPosition"},
      {PlainTextRole, "plainText"},
      {AccessibleNameRole, "accessibleName"},
      {EntryCountRole, "entryCount"},
      {ScreenshotUrlRole, "screenshotUrl"},
      {ScreenshotTextRole, "screenshotText"},
      {AnswerTextRole, "answerText"},
      {PendingRole, "pending"},
      {TranslationRole, "translation"},
      {DividerTextRole, "dividerText"},
  };
}

QVariant FeedTurnModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
  const FeedTurn& t = *rows_[size_t(index.row())];
  const TranscriptEntry& first = *t.entries.front();
  switch (role) {
    case TurnIdRole:
      return t.id;
    case ChannelRole:
      return speakerTagName(t.channel);
    case KindRole:
      return kindOf(t);
    case SpeakerLabelRole:
      return t.speaker->label();
    case SpeakerNameRole:
      return t.speaker->name;
    case SpeakerColorRole:
      return t.speaker->color;
    case SpeakerAvatarRole:
      return t.speaker->avatar;
    case SpeakerIsSelfRole:
      return t.speaker->isSelf;
    case SpeakerIdRole:
      return t.speaker->id;
    case LiveRole:
      return t.live();
    case HasPartialRole:
      return t.hasPartial();
    case LongRole:
      return t.isLong();
    case ExpandedRole:
      return expanded_.contains(t.id);
    case ClippedRole:
      // Clipped and expanded are not opposites: a long turn with a partial is shown in full
      // without being in `expanded_`, and has no toggle.
      return t.isLong() && !t.hasPartial() && !expanded_.contains(t.id);
    case ShowToggleRole:
      return t.isLong() && !t.hasPartial();
    case TimeTextRole:
      return feed::timeText(first);
    case BodyHtmlRole:
      return feed::makeBodyHtml(t).html;
    case BodySourceRole:
      // The turn grows in place, so its pointer would compare equal after a change; the version
      // taken along makes the new value differ from the one a tile already holds.
      return QVariant::fromValue(feed::BodySource{rows_[size_t(index.row())], t.version});
    case CaretPositionRole:
      return feed::makeBodyHtml(t).caretPos;
    case Qt::DisplayRole:
    case PlainTextRole:
      return feed::bodyPlain(t);
    case AccessibleNameRole: {
      // A long turn is read only as far as the 400 units needed. Screenshot text is taken whole,
      // and the `left(400)` below is what limits it. The label comes on top of the 400.
      const QString content = first.screenshotPath ? first.text.trimmed() : feed::bodyPlainPrefix(t, 400);
      return t.speaker->label() + QStringLiteral("：") + content.left(400);
    }
    case EntryCountRole:
      return int(t.entries.size());
    case ScreenshotUrlRole:
      return first.screenshotPath ? QUrl::fromLocalFile(*first.screenshotPath).toString() : QString();
    case ScreenshotTextRole:
      return first.text.trimmed();
    case AnswerTextRole:
      return first.text;
    case PendingRole:
      return first.pending;
    case TranslationRole:
      return first.translation;
    case DividerTextRole:
      return first.text;
    default:
      return {};
  }
}

int FeedTurnModel::rowOfId(const QString& id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->id == id) return int(i);
  return -1;
}

QString FeedTurnModel::copyTextOf(int row) const {
  if (row < 0 || row >= int(rows_.size())) return {};
  return feed::copyText(*rows_[size_t(row)], markdownToPlain_);
}

// Walks the turns in order, which keeps `rowTurn_` ascending; `applyNow` relies on that for its
// binary search. With turns 1 and 3 shown out of four, `rowTurn_` is {1, 3}.
void FeedTurnModel::rebuildRows() {
  rows_.clear();
  rowTurn_.clear();
  for (size_t k = 0; k < turns_.size(); ++k) {
    if (!shown(*turns_[k])) continue;
    rows_.push_back(turns_[k]);
    rowTurn_.push_back(int(k));
  }
}

// Filters the turns of the last update again without grouping anything. It works while held too,
// and changes that are waiting stay waiting.
void FeedTurnModel::setAiOnly(bool on) {
  if (aiOnly_ == on) return;
  aiOnly_ = on;
  beginResetModel();
  rebuildRows();
  endResetModel();
  emit updated();
}

void FeedTurnModel::toggleExpanded(const QString& id) {
  // `remove` returns true when the id was there, so one call both tests and collapses; otherwise
  // the id is added. Ids can repeat among rows, so the loop below tells every match, not just the
  // first.
  if (!expanded_.remove(id)) expanded_.insert(id);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->id == id) emitChanged(int(i), int(i));
  emit updated();
}

void FeedTurnModel::setHeld(bool held) {
  if (held_ == held) return;
  held_ = held;
  if (!held_ && pending_) apply();
}

// Keeps the smallest index since the last update: marks at 7, 3 and 5 leave 3. `kClean` is the
// largest int, so the first mark replaces it.
void FeedTurnModel::markDirty(int from) { dirtyFrom_ = std::min(dirtyFrom_, std::max(0, from)); }

// Partials are not rows of the entry model, so no row signal reports them; they are compared with
// the state of the last update instead. They start at `realCount_`, and a mark there leaves the
// turns made only of final entries out of the regrouping.
void FeedTurnModel::onTranscriptChanged() {
  for (SpeakerTag tag : kTags) {
    const PartialState now{transcript_->partials(tag), transcript_->partialTranslations(tag),
                           transcript_->partialLabels(tag)};
    if (now != partialState_[size_t(tag)]) markDirty(realCount_);
  }
  // Another labels version can change the speaker of any line, however early, so a mark at one
  // index would not do.
  if (transcript_->labelsVersion() != labelsVersion_) markFull();
  if (held_)
    pending_ = true;
  else
    apply();
}

void FeedTurnModel::apply() {
  // Both are guarded pointers that turn null when their object is destroyed; the rows then stay as
  // they were.
  if (!transcript_ || !speakers_) return;
  if (dirtyFrom_ == kClean && !full_) {
    pending_ = false;
    return;
  }
  applyNow(reset_);
}

// The first touch in an update gives the new version, later ones only lower `changedFrom`. A turn
// cut to 4 entries and then given two lines is touched at 4, 4 and 5: it gets one new version with
// `changedFrom` 4, so a body drawn from `previous` needs a single step.
void FeedTurnModel::touch(FeedTurn& turn, int from) const {
  if (turn.changedIn != generation_) {
    turn.previous = turn.version;
    turn.version = nextVersion();
    turn.changedFrom = from;
    turn.changedIn = generation_;
  } else {
    turn.changedFrom = std::min(turn.changedFrom, from);
  }
}

void FeedTurnModel::emitChanged(int first, int last) { emit dataChanged(index(first), index(last)); }

// What the registry shows of its speakers: the names and ids bound so far and every name.
QString FeedTurnModel::registryLook() const {
  // Two equal strings mean that no regrouping is needed. Avatars and colours are not part of it;
  // `noteSpeakers` compares those.
  QString look = QString::number(speakers_->labelCount()) + QLatin1Char('/') + QString::number(speakers_->nameCount());
  for (const QString& id : speakers_->ids()) {
    if (const SpeakerRef s = speakers_->speaker(id)) look += QLatin1Char('|') + s->name;
  }
  return look;
}

// Expects `d` between 0 and the number of entries, with the entries before it unchanged since the
// last grouping. Partials lie at or after that point, so they are dropped and added again on each
// call. With `d` 0 every turn is rebuilt and the result is 0.
size_t FeedTurnModel::regroup(int d, const std::array<EntryRef, 2>& partials) {
  const std::vector<EntryRef>& entries = transcript_->entries();
  const int n = int(entries.size());
  const QHash<QString, QString>& names = transcript_->labelNames();
  // The turns that end at or before `d` stay; the one `d` falls in keeps its entries before
  // `d`; the rest go.
  const auto cut =
      std::upper_bound(turns_.begin(), turns_.end(), d, [](int value, const TurnPtr& t) { return value < t->end(); });
  // For turns covering entries 0-2, 3-6 and 7-8, `d` = 5 finds turn 1, which straddles: it keeps 2
  // entries and turn 2 goes. With `d` = 3 turn 0 stays whole and turns 1 and 2 go.
  size_t changed = size_t(cut - turns_.begin());
  const bool straddles = changed < turns_.size() && turns_[changed]->first < d;
  const size_t drop = changed + (straddles ? 1 : 0);
  // The dropped turns are taken out of the AI count while they still exist.
  for (size_t k = drop; k < turns_.size(); ++k) aiTurns_ -= turns_[k]->hasAi() ? 1 : 0;
  turns_.erase(turns_.begin() + qsizetype(drop), turns_.end());
  if (straddles) {
    FeedTurn& t = *turns_[changed];
    // At least 1, because a straddling turn starts before `d`; the `back()` below therefore has an
    // entry to read.
    const int keep = d - t.first;
    t.entries.erase(t.entries.begin() + keep, t.entries.end());
    t.lastScript = feed::scriptOf(t.entries.back()->text);
    touch(t, keep);
  }

  auto add = [&](const EntryRef& e, int at) {
    SpeakerRef speaker = feed::speakerOf(*e, *speakers_, names);
    QString script = feed::scriptOf(e->text);
    if (!turns_.empty()) {
      FeedTurn& last = *turns_.back();
      // A line can join a turn that the cut left alone. If turn 0 ends at 3 and `d` is 3,
      // `changed` starts at 1 and must fall to 0 when the line joins, or the caller would miss
      // that row.
      if (feed::joins(last, last.lastScript, *e, *speaker, script)) {
        // The line continues the last turn, which grows in place.
        changed = std::min(changed, turns_.size() - 1);
        // Touched before the entry is added, while the size is still the index the new entry will
        // take.
        touch(last, int(last.entries.size()));
        last.entries.push_back(e);
        last.lastScript = std::move(script);
        return;
      }
    }
    auto t = std::make_shared<FeedTurn>();
    t->speaker = std::move(speaker);
    t->channel = e->speaker;
    t->entries.push_back(e);
    // Taken while the turn holds just its first entry and not computed again as it grows, so
    // `expanded_` keeps matching it.
    t->id = feed::turnId(*t);
    t->first = at;
    t->lastScript = std::move(script);
    t->version = nextVersion();
    // Marks the turn as changed in this update, so lines joining it right away do not give it a
    // second version, and `previous` stays 0.
    t->changedIn = generation_;
    aiTurns_ += t->hasAi() ? 1 : 0;
    turns_.push_back(std::move(t));
  };
  for (int i = d; i < n; ++i) add(entries[size_t(i)], i);
  // Partials are numbered on from the last entry without gaps: with 10 entries and only the second
  // partial present, that one gets index 10.
  int at = n;
  for (const EntryRef& p : partials)
    if (p) add(p, at++);
  return changed;
}

void FeedTurnModel::applyNow(bool reset) {
  // Raised before any grouping, because `touch` and the row comparison below recognise this
  // update's changes by it.
  ++generation_;
  const std::vector<EntryRef>& entries = transcript_->entries();
  const int n = int(entries.size());
  // A reference to the transcript's own map: `learnNames` fills it and `regroup` reads it, so
  // learning has to come first.
  QHash<QString, QString>& names = transcript_->labelNames();
  int d = full_ ? 0 : std::min(dirtyFrom_, n);
  // Names are learnt from every line, the last one of a label winning: lines appended only add
  // to what was learnt, any other change learns from all of them again. A name learnt anew can
  // change how earlier lines are shown: then all of them are regrouped.
  const int learnFrom = d < realCount_ ? 0 : d;
  // With 10 entries at the last update and 12 now, `d` = 10 reads only entries 10 and 11, while
  // `d` = 4 reads all 12.
  if (feed::learnNames(entries, size_t(learnFrom), size_t(n), names)) d = 0;
  labelsVersion_ = transcript_->labelsVersion();

  // The live partials: the entry made for each stays while its text does.
  std::array<EntryRef, 2> partials;
  for (SpeakerTag tag : kTags) {
    const size_t i = size_t(tag);
    const PartialState now{transcript_->partials(tag), transcript_->partialTranslations(tag),
                           transcript_->partialLabels(tag)};
    // A label alone makes no partial; there must be text or a translation.
    if (now.text.isEmpty() && now.translation.isEmpty()) {
      partialEntry_[i].reset();
    } else if (!partialEntry_[i] || now != partialState_[i]) {
      partialEntry_[i] = feed::syntheticPartial(*transcript_, tag);
    }
    partialState_[i] = now;
    partials[i] = partialEntry_[i];
  }

  // Resolving lines can bind a name or name a speaker in the registry, which changes how
  // earlier lines resolve: then everything is grouped again, until the registry settles.
  // Others resolve speakers too (caption pushes, the AI bar): a registry changed since the last
  // update is treated the same way.
  QString look = registryLook();
  if (look != registryLook_) d = 0;
  size_t k0 = regroup(d, partials);
  // At most three more passes, so a registry that changes on each pass cannot keep the loop going.
  for (int pass = 0; pass < 3; ++pass) {
    const QString after = registryLook();
    if (after == look) break;
    look = after;
    k0 = regroup(0, partials);
  }
  // The look from before the last grouping. If that pass still changed the registry, the next
  // update sees a difference and groups everything again.
  registryLook_ = look;

  // A turn that grew long while live stays in full once it is final.
  for (size_t k = k0; k < turns_.size(); ++k) {
    const FeedTurn& t = *turns_[k];
    // Without this, `ClippedRole` would turn true as soon as the partial is gone, and the row
    // would shrink.
    if (t.hasPartial() && t.isLong()) expanded_.insert(t.id);
  }
  if (reset) {
    beginResetModel();
    rebuildRows();
    endResetModel();
    // Emptied so that `noteSpeakers` finds no earlier look and only records the current ones; the
    // reset has already told the view everything.
    speakerLook_.clear();
    noteSpeakers(turns_, 0);
  } else {
    // Rows before `r0` show turns before `k0`, which did not change. With `rowTurn_` {0, 2, 5} and
    // `k0` = 3, `r0` is 2.
    const size_t r0 = size_t(std::lower_bound(rowTurn_.begin(), rowTurn_.end(), int(k0)) - rowTurn_.begin());
    std::vector<std::pair<TurnPtr, int>> shownTail;
    for (size_t k = k0; k < turns_.size(); ++k)
      if (shown(*turns_[k])) shownTail.emplace_back(turns_[k], int(k));
    // The old tail of `a` rows and the new one of `b` are matched by position, and only the
    // difference is removed or inserted at the end. With `r0` = 2 and `a` = 3, `b` = 1 removes
    // rows 3 to 4, and `b` = 5 inserts rows 5 to 6.
    const size_t a = rows_.size() - r0;
    const size_t b = shownTail.size();
    if (b < a) {
      beginRemoveRows({}, int(r0 + b), int(r0 + a - 1));
      // Rows kept here may still point to turns that `regroup` dropped. Their shared pointers keep
      // those alive until the loop below replaces them, so a view may read them meanwhile.
      rows_.resize(r0 + b);
      rowTurn_.resize(r0 + b);
      endRemoveRows();
    }
    // First row of the current stretch of changed rows, or -1. Changes in rows 2, 3 and 5 are sent
    // as 2 to 3 and then 5 to 5.
    int run = -1;
    for (size_t i = 0; i < std::min(a, b); ++i) {
      const size_t row = r0 + i;
      const TurnPtr& old = rows_[row];
      const TurnPtr& now = shownTail[i].first;
      // The same pointer is not enough, since a turn can have changed in place during this update.
      // `old` refers to the slot itself, so this must be worked out before the slot is
      // overwritten.
      const bool same = now == old && now->changedIn != generation_;
      rows_[row] = now;
      rowTurn_[row] = shownTail[i].second;
      if (!same && run < 0) run = int(row);
      if (same && run >= 0) {
        emitChanged(run, int(row) - 1);
        run = -1;
      }
    }
    if (run >= 0) emitChanged(run, int(r0 + std::min(a, b)) - 1);
    if (b > a) {
      beginInsertRows({}, int(r0 + a), int(r0 + b - 1));
      for (size_t i = a; i < b; ++i) {
        rows_.push_back(shownTail[i].first);
        rowTurn_.push_back(shownTail[i].second);
      }
      endInsertRows();
    }
    // Comes after the rows are current, because it may signal any of them, also those before `r0`.
    noteSpeakers(turns_, k0);
  }
  // The marks are cleared before `updated` goes out, so a change marked by one of its handlers is
  // kept for the next update.
  pending_ = false;
  full_ = false;
  reset_ = false;
  dirtyFrom_ = kClean;
  realCount_ = n;
  emit updated();
}

// A speaker record can change silently while lines are resolved (a name arriving for its
// label): rows of that speaker made earlier are told too.
void FeedTurnModel::noteSpeakers(const std::vector<TurnPtr>& turns, size_t from) {
  // Ids are gathered first, so a speaker with several changed turns has each row told once here. A
  // speaker met for the first time is only recorded.
  QSet<QString> changed;
  for (size_t k = from; k < turns.size(); ++k) {
    const SpeakerInfo& s = *turns[k]->speaker;
    const auto look = std::make_tuple(s.name, s.avatar, s.color.rgba());
    auto it = speakerLook_.find(s.id);
    if (it == speakerLook_.end()) {
      speakerLook_.insert(s.id, look);
    } else if (*it != look) {
      *it = look;
      changed.insert(s.id);
    }
  }
  if (changed.isEmpty()) return;
  for (size_t row = 0; row < rows_.size(); ++row)
    if (changed.contains(rows_[row]->speaker->id)) emitChanged(int(row), int(row));
}

}  // namespace parlivo
