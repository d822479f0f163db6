#pragma once

#include <QString>
#include <QStringList>

namespace tarnwell {

// What one alert shows: its style, the message, the informative text and
// the buttons in the order they are shown (the first is the default; Escape
// answers none of them). Plain data, so that the texts can be checked
// without a screen and tests can answer alerts by their content.
struct AlertSpec {
  enum class Style { informational, warning };

  Style style = Style::informational;
  QString message;
  QString informative;
  QStringList buttons{QStringLiteral("OK")};
  // The index of a button drawn as destructive (Delete), or -1.
  int destructive = -1;

  bool operator==(const AlertSpec&) const = default;
};

}  // namespace tarnwell
