/*
 * Keeps the fixed texts of the Settings tabs in one table, which the accessors index with the
 * tab's enum value.
 */
#include "settings/SettingsTab.h"

namespace tarnwell {

namespace {

struct TabInfo {
  const char* raw;
  const char* label;
  const char* symbol;
  char key;
};

// The rows must stand in the order of SettingsTab::Value. A missing row would still compile and
// leave null texts. Tools has 'o' because the menu bar takes 't'.
constexpr TabInfo kTabs[SettingsTab::count] = {
    {"general", "General", "gearshape", 'g'},
    {"tools", "Tools", "wrench.and.screwdriver", 'o'},
    {"memory", "Memory & Disk", "memorychip", 'm'},
    {"fileTypes", "File Types", "doc.zipper", 'l'},
};

}  // namespace

const std::array<SettingsTab, SettingsTab::count>& SettingsTab::all() {
  static const std::array<SettingsTab, count> tabs{general, tools, memory, fileTypes};
  return tabs;
}

QString SettingsTab::rawValue() const {
  return QString::fromLatin1(kTabs[value_].raw);
}

// The match is exact and case-sensitive: "fileTypes" is found, "filetypes" gives none.
std::optional<SettingsTab> SettingsTab::fromRawValue(const QString& text) {
  for (SettingsTab tab : all())
    if (tab.rawValue() == text) return tab;
  return std::nullopt;
}

QString SettingsTab::label() const {
  return QString::fromLatin1(kTabs[value_].label);
}

QString SettingsTab::symbol() const {
  return QString::fromLatin1(kTabs[value_].symbol);
}

QChar SettingsTab::accessKey() const {
  return QLatin1Char(kTabs[value_].key);
}

}  // namespace tarnwell
