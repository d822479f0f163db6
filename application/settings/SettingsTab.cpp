#include "settings/SettingsTab.h"

namespace tarnwell {

namespace {

struct TabInfo {
  const char* raw;
  const char* label;
  const char* symbol;
};

constexpr TabInfo kTabs[SettingsTab::count] = {
    {"general", "General", "gearshape"},
    {"tools", "Tools", "wrench.and.screwdriver"},
    {"memory", "Memory & Disk", "memorychip"},
    {"fileTypes", "File Types", "doc.zipper"},
};

}  // namespace

const std::array<SettingsTab, SettingsTab::count>& SettingsTab::all() {
  static const std::array<SettingsTab, count> tabs{general, tools, memory, fileTypes};
  return tabs;
}

QString SettingsTab::rawValue() const {
  return QString::fromLatin1(kTabs[value_].raw);
}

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

}  // namespace tarnwell
