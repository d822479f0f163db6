#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTextBrowser;

namespace tarnwell {

// The About panel: the program's icon, its name line (the version followed
// by the build in parentheses), the version line ("build" and the build
// number) and, when there are any, the credits. One panel for the run,
// shown again in front when asked for again.
class AboutPanel final : public QDialog {
  Q_OBJECT
public:
  // `credits`: rich text, centred; empty for none.
  explicit AboutPanel(const QString& credits, QWidget* parent = nullptr);

  // "Tarnwell": the product's name.
  static QString nameLine();
  // "1.0.0 (build 1)": its version and build.
  static QString versionLine();

  QLabel* nameLabel() const { return name_; }
  QLabel* versionLabel() const { return version_; }
  QTextBrowser* credits() const { return credits_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  // Makes the credits as tall as their text, up to a height past which they
  // scroll.
  void fitCredits();

  QLabel* name_ = nullptr;
  QLabel* version_ = nullptr;
  QTextBrowser* credits_ = nullptr;
};

}  // namespace tarnwell
