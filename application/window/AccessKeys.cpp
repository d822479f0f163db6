#include "window/AccessKeys.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QWidget>
#include <functional>
#include <vector>

namespace tarnwell::accessKeys {

namespace {

// The position in `title` of the letter to mark, or -1.
qsizetype pick(const QString& title, const QString& used) {
  auto free = [&](QChar c) { return c.isLetterOrNumber() && !used.contains(c.toLower()); };
  for (qsizetype i = 0; i < title.size(); ++i)
    if ((i == 0 || !title.at(i - 1).isLetterOrNumber()) && free(title.at(i))) return i;
  for (qsizetype i = 0; i < title.size(); ++i)
    if (free(title.at(i))) return i;
  return -1;
}

QString mark(const QString& title, qsizetype at) {
  QString text;
  for (qsizetype i = 0; i < title.size(); ++i) {
    if (i == at) text += QLatin1Char('&');
    text += title.at(i);
    if (title.at(i) == QLatin1Char('&')) text += QLatin1Char('&');
  }
  return text;
}

}  // namespace

QStringList assign(const QStringList& titles, const QString& taken) {
  // A letter for as many titles as the free letters allow, earlier titles
  // first: each tries its words' first letters, then its other letters, and
  // takes a letter from a title before it only when that one can move to
  // another (a maximum matching, found by augmenting paths).
  const QString blocked = taken.toLower();
  std::vector<QString> candidates(size_t(titles.size()));
  for (qsizetype t = 0; t < titles.size(); ++t) {
    const QString& title = titles.at(t);
    QString& mine = candidates[size_t(t)];
    auto consider = [&](QChar c) {
      c = c.toLower();
      if (c.isLetterOrNumber() && !blocked.contains(c) && !mine.contains(c)) mine += c;
    };
    for (qsizetype i = 0; i < title.size(); ++i)
      if (i == 0 || !title.at(i - 1).isLetterOrNumber()) consider(title.at(i));
    for (const QChar c : title) consider(c);
  }
  QHash<QChar, qsizetype> owner;  // letter → title
  std::vector<QChar> chosen(size_t(titles.size()));
  std::function<bool(qsizetype, QSet<QChar>&)> place = [&](qsizetype t, QSet<QChar>& seen) {
    for (const QChar c : candidates[size_t(t)]) {
      if (seen.contains(c)) continue;
      seen.insert(c);
      const auto held = owner.constFind(c);
      if (held == owner.constEnd() || place(*held, seen)) {
        owner.insert(c, t);
        chosen[size_t(t)] = c;
        return true;
      }
    }
    return false;
  };
  for (qsizetype t = 0; t < titles.size(); ++t) {
    // A title's own first choice when it is still free.
    const QString& mine = candidates[size_t(t)];
    bool placed = false;
    for (const QChar c : mine)
      if (!owner.contains(c)) {
        owner.insert(c, t);
        chosen[size_t(t)] = c;
        placed = true;
        break;
      }
    if (placed) continue;
    QSet<QChar> seen;
    place(t, seen);
  }
  QStringList marked;
  for (qsizetype t = 0; t < titles.size(); ++t) {
    const QString& title = titles.at(t);
    const QChar c = chosen[size_t(t)];
    marked << (c.isNull() ? mark(title, -1) : markAt(title, c));
  }
  return marked;
}

QString markAt(const QString& title, QChar key) {
  const QChar c = key.toLower();
  qsizetype at = -1;
  for (qsizetype i = 0; i < title.size() && at < 0; ++i)
    if (title.at(i).toLower() == c && (i == 0 || !title.at(i - 1).isLetterOrNumber())) at = i;
  for (qsizetype i = 0; i < title.size() && at < 0; ++i)
    if (title.at(i).toLower() == c) at = i;
  return mark(title, at);
}

QChar keyOf(const QString& markedText) {
  for (qsizetype i = 0; i + 1 < markedText.size(); ++i) {
    if (markedText.at(i) != QLatin1Char('&')) continue;
    if (markedText.at(i + 1) == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return markedText.at(i + 1).toLower();
  }
  return {};
}

QString plain(const QString& markedText) {
  QString text;
  for (qsizetype i = 0; i < markedText.size(); ++i) {
    // "&&" is an "&", "&x" an x.
    if (markedText.at(i) == QLatin1Char('&') && i + 1 < markedText.size()) ++i;
    text += markedText.at(i);
  }
  return text;
}

void assignWithin(QWidget* window, const QString& taken) {
  if (!window) return;
  QString used = taken.toLower();
  // What has a text the keyboard could reach it by, in the order Tab goes
  // through the window, then whatever Tab does not reach.
  QList<QWidget*> order;
  // The window's answers (its button box) first: Save is Alt+S before a
  // check box that begins with an S takes the letter.
  for (QDialogButtonBox* box : window->findChildren<QDialogButtonBox*>())
    for (QAbstractButton* b : box->buttons())
      if (!order.contains(b)) order << b;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (!order.contains(w)) order << w;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (!order.contains(w)) order << w;
  QHash<QWidget*, QLabel*> labelOf;
  for (QLabel* l : window->findChildren<QLabel*>())
    if (l->buddy()) labelOf.insert(l->buddy(), l);
  QList<QWidget*> unmarked;
  auto textOf = [](QWidget* w) -> QString {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
  };
  for (QWidget* w : order) {
    QWidget* bearer = nullptr;
    if (QLabel* l = labelOf.value(w))
      bearer = l;
    else if (qobject_cast<QAbstractButton*>(w))
      bearer = w;
    if (!bearer || unmarked.contains(bearer)) continue;
    const QString text = textOf(bearer);
    if (text.isEmpty()) continue;
    const QChar key = keyOf(text);
    if (!key.isNull())
      used += key;
    else
      unmarked << bearer;
  }
  for (QWidget* w : unmarked) {
    const QString title = plain(textOf(w));
    const qsizetype at = pick(title, used);
    if (at < 0) continue;
    used += title.at(at).toLower();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      b->setText(mark(title, at));
    else if (auto* l = qobject_cast<QLabel*>(w))
      l->setText(mark(title, at));
  }
}

}  // namespace tarnwell::accessKeys
