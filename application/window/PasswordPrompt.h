#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLineEdit;

namespace tarnwell {

// The one password question: the archive's name in the message ("again"
// words it as a second try), a masked field ready for typing, and "OK" and
// "Cancel". Return answers the field's text, even an empty one; Cancel,
// Escape or closing answer none. Modal to the archive window that asks (to
// the whole application when no window asks), in a nested loop
// (NestedLoop); it brings the application to the front first, since it may
// come up while the file manager is in front.
//
// Main thread only. A job thread reaches it through JobQueue::askMain.
class PasswordPrompt final : public QDialog {
  Q_OBJECT

public:
  PasswordPrompt(const QString& name, bool again, QWidget* parent = nullptr);

  static std::optional<QString> run(const QString& name, bool again, QWidget* parent = nullptr);

  // Answers prompts without showing them (tests): gets the name and the
  // again flag. None puts real prompts back.
  using Answerer = std::function<std::optional<QString>(const QString& name, bool again)>;
  static void setAnswerer(Answerer answerer);
  // While on, every question answers none at once, unseen: the application
  // is quitting and waits for its jobs to end.
  static void setRefusing(bool on);

  QLineEdit* field() const { return field_; }

private:
  QLineEdit* field_;
};

// PasswordPrompt::run.
std::optional<QString> promptForPassword(const QString& name, bool again, QWidget* parent = nullptr);

}  // namespace tarnwell
