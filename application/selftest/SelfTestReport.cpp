/*
 * Writes the self-test's result lines and builds the text used in their details. Checks, errors,
 * skips and the summary all end in line, and only reportCheck moves the counters, so a caught
 * exception counts as one failed check. guardedGroup sends whatever a group throws through
 * errorText and oneLine to that same place. The quoting and sorting helpers keep details readable
 * and in the same order under any locale.
 */
#include "selftest/SelfTestReport.h"

#include <algorithm>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {

void SelfTestReporter::reportCheck(const QString& name, bool ok, const QString& detail) {
  if (ok) {
    ++passed_;
    line(QStringLiteral("PASS  ") + name);
  } else {
    ++failed_;
    line(QStringLiteral("FAIL  ") + name + QStringLiteral("  ") + detail);
  }
}

void SelfTestReporter::reportError(const QString& name, const std::exception_ptr& error) {
  reportCheck(name, false, oneLine(errorText(error)));
}

void SelfTestReporter::skip(const QString& text) {
  line(QStringLiteral("SKIP  ") + text);
}

void SelfTestReporter::line(const QString& text) {
  // The line feed is added after the conversion and the length is passed on, so a zero character
  // in the text doesn't cut the line short.
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
  std::fflush(out_);
}

void SelfTestReporter::summary() {
  line(QString());
  line(QStringLiteral("SELFTEST DONE: %1 passed, %2 failed").arg(passed_).arg(failed_));
}

// The exception stops here, so the caller goes on with its next group; checks the body reported
// before it threw stay counted.
void guardedGroup(SelfTestReporter& report, const QString& name, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    report.reportError(name, std::current_exception());
  }
}

QString errorText(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception, as rethrowing a null one is undefined. Handlers are
    // tried from the top, so the project's own types stand before std::exception.
    std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    return e.description();
  } catch (const FileSystemError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error was thrown.");
  }
}

QString oneLine(QString text) {
  return text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

QString quoted(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('"');
  // Walks whole code points, so a surrogate pair reaches the default case as one character.
  for (const char32_t c : text.toUcs4()) {
    switch (c) {
      case U'"':
        out += QStringLiteral("\\\"");
        break;
      case U'\\':
        out += QStringLiteral("\\\\");
        break;
      case U'\n':
        out += QStringLiteral("\\n");
        break;
      case U'\r':
        out += QStringLiteral("\\r");
        break;
      case U'\t':
        out += QStringLiteral("\\t");
        break;
      case U'\0':
        out += QStringLiteral("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
        else
          out += QString::fromUcs4(&c, 1);
    }
  }
  out += QLatin1Char('"');
  return out;
}

QString listForm(const QStringList& strings) {
  QStringList items;
  items.reserve(strings.size());
  for (const QString& s : strings) items << quoted(s);
  return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {

// The scalar at `i`, stepping `i` past it (a lone surrogate counts as itself).
char32_t nextScalar(const QString& s, qsizetype& i) {
  const QChar c = s.at(i++);
  if (c.isHighSurrogate() && i < s.size() && s.at(i).isLowSurrogate())
    return QChar::surrogateToUcs4(c, s.at(i++));
  return c.unicode();
}

}  // namespace

bool plainLess(const QString& a, const QString& b) {
  // UTF-16 order differs from scalar order where a surrogate pair meets a
  // character from U+E000 up, so compare whole scalars.
  qsizetype i = 0, j = 0;
  // U+1F600 begins with the unit 0xD83D, which is below U+FF5E, yet as a scalar it is the greater
  // one and so sorts after it.
  while (i < a.size() && j < b.size()) {
    const char32_t x = nextScalar(a, i);
    const char32_t y = nextScalar(b, j);
    if (x != y) return x < y;
  }
  // Reached when one string is the start of the other: "ab" is less than "abc". Equal strings give
  // false, as std::sort requires.
  return i == a.size() && j < b.size();
}

QStringList plainSorted(QStringList strings) {
  std::sort(strings.begin(), strings.end(), plainLess);
  return strings;
}

}  // namespace tarnwell
