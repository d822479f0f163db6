/*
 * Passes calls on to the archive window's functions of the same names, converting their choice and
 * results box to and from this interface's plain types. An asker, when one is set, answers in
 * place of the panel.
 */
#include "shell/ArchiveJobs.h"

#include "session/ArchiveSession.h"
#include "window/ExtractWholeArchive.h"
#include "window/NewArchiveDialog.h"

namespace tarnwell::archiveJobs {

namespace {

// Made on first use, so it is ready even for a call during static initialisation.
NewArchiveAsker& asker() {
  static NewArchiveAsker a;
  return a;
}

}  // namespace

void setNewArchiveAsker(NewArchiveAsker a) {
  asker() = std::move(a);
}

std::optional<NewArchive> askNewArchive(const QStringList& sources, const QString& title,
                                        const QString& prompt) {
  if (asker()) return asker()(sources, title, prompt);
  // The qualified name matters: unqualified, it would find the function being defined here.
  const std::optional<NewArchiveChoice> choice =
      tarnwell::askNewArchive(sources, title, prompt, std::nullopt, std::nullopt, std::nullopt);
  if (!choice) return std::nullopt;
  return NewArchive{choice->url, choice->format, choice->options};
}

void extractWholeArchive(Job& job, ArchiveSession& session, const QString& destination, bool forceFolder,
                         QStringList& result) {
  ResultsBox box;
  tarnwell::extractWholeArchive(job, session, destination, forceFolder, box);
  // Copied only after the work returns; if that throws, `result` keeps its old value.
  result = box.urls;
}

void finishExtractWhole(const JobError& error, ArchiveSession& session, const QStringList& result,
                        const std::function<void()>& completion) {
  ResultsBox box;
  box.urls = result;
  tarnwell::finishExtractWhole(error, session, box, completion);
}

}  // namespace tarnwell::archiveJobs
