#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// Keeps the file managers' Tarnwell menu pointing at this copy: shortly
// after each normal launch, TarnwellFinder reports which programs the
// present menu files run ("--menu-state"). When there are menu files and
// none runs this copy's TarnwellFinder (links resolved on both sides), they
// belong to a copy that moved or is gone, and "--write-menus" writes them
// anew for this one. No menu files, or a state that cannot be told, leave
// everything as it is: whether the menu exists at all is the Settings
// switch's decision.
namespace FinderRegistration {

enum class Action { leave, rewrite };

Action decide(const std::optional<QStringList>& programs, const QString& ownFinder);

// Blocking (runs TarnwellFinder up to twice): the check and, when it says
// so, the rewrite. Never on the main thread.
Action run(const QString& finderProgram);

// 2 s after a normal launch.
inline constexpr int delayMs = 2000;

}  // namespace FinderRegistration

}  // namespace tarnwell
