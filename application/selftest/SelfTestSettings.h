#pragma once

#include <QString>

namespace tarnwell {

// The self-test changes settings as it goes (writers, memory mode, hidden
// files, the check after editing). It does so on a private store: a copy of
// the user's settings taken at the start, so that the user's tool locations
// and choices still count, kept in `file`; nothing is ever written back to
// the user's own settings, even when the run dies half-way.
//
// Points Prefs::shared() at the copy. Must come before anything reads
// Prefs::shared(); returns false (and changes nothing) when the shared store
// was already made.
bool useSelfTestSettings(const QString& file);

}  // namespace tarnwell
