#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engines/Engines.h"
#include "model/ArchiveError.h"

namespace tarnwell::test {

// What opening a damaged archive, testing it and unpacking all of it came
// to, as a user of the window (or of the file manager's Unpack Here, when it
// does not open) meets it: the texts told, the questions asked, the files
// placed.
struct DamageOutcome {
  struct KeepQuestion {
    int unreadable = 0;
    QString first;
    int whole = 0;
  };
  // The failures; none where the step succeeded.
  std::optional<ArchiveError> open;
  std::optional<ArchiveError> test;
  std::optional<ArchiveError> unpack;
  int listed = 0;
  bool incomplete = false;
  int passwordQuestions = 0;
  std::vector<KeepQuestion> keepQuestions;
  // The files below the destination, relative.
  QStringList placed;

  // Every text told (open, test, unpack), one after another.
  QString texts() const;
};

// Opens `archive`, answering each password question with `password` (none:
// cancels) up to six times, tests it, and unpacks everything into
// `destination` (Extract All; Unpack Here when it did not open), answering
// the Keep question with `keep`. Runs on the calling thread, as a job would.
// The sessions read with `engines` (the registry's by default).
DamageOutcome openTestAndUnpack(const QString& archive, const std::optional<QString>& password, bool keep,
                                const QString& destination, const Engines::EngineList& engines = Engines::all());

// Every file placed below `destination` is byte for byte its namesake below
// `sources`; adds a failure for each one that is not.
void expectPlacedWhole(const DamageOutcome& outcome, const QString& destination, const QString& sources);

}  // namespace tarnwell::test
