#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tarnwell {

// The four tabs of the Settings window, in tab order. The stored ids name
// the tab a caller asks for (and the screenshot files).
class SettingsTab {
public:
  enum Value : int { general, tools, memory, fileTypes };
  static constexpr int count = 4;

  constexpr SettingsTab(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  static const std::array<SettingsTab, count>& all();
  // "general", "tools", "memory", "fileTypes".
  QString rawValue() const;
  static std::optional<SettingsTab> fromRawValue(const QString& text);
  // "General", "Tools", "Memory & Disk", "File Types".
  QString label() const;
  // "gearshape", "wrench.and.screwdriver", "memorychip", "doc.zipper".
  QString symbol() const;
  // The letter Alt takes to the tab, the same on every tab and never one of
  // the menu bar's: G, O, M, L ("File Types" begins with two of the menu
  // bar's letters).
  QChar accessKey() const;

private:
  Value value_;
};

}  // namespace tarnwell
