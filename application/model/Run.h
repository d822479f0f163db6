#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwell {

class Job;

// The one way the application runs a command-line tool. A tool is started
// directly (never through a shell, never looked up on PATH) as the leader of a
// new session and process group, so that it has no terminal to prompt on and
// Stop ends it together with everything it started. It runs under
// LANG = LC_ALL = toolLocale() (English messages and month names, UTF-8), with
// LANGUAGE removed from its environment.
//
// Every run is bounded (RunLimits): each process of it may take at most
// RunLimits::memoryBytes for its data (the runner sets RLIMIT_DATA for the
// tool, and its children inherit it), and a run that makes no progress for
// RunLimits::stallTimeout (no byte read or written by any process of its
// group as /proc/PID/io counts them, nothing on its pipes) is ended. So no
// archive can make a tool take the machine's memory or run for ever.
//
// Passwords never go on a command line (every local user can read it). A tool
// takes a secret either as input bytes on its standard input
// (Options::input) or, for tools that read passwords only from their terminal
// (Info-ZIP zip and unzip), at a pseudo-terminal that the runner answers
// (Options::terminalPassword).
namespace Run {

// What one run of a tool left behind. Built only by run().
struct Output {
  // The exit status; a tool killed by a signal reports 128 + the signal number.
  int status = 0;
  // Standard output; empty unless the sink was capture().
  QByteArray out;
  // Standard error, always captured, decoded as UTF-8 (invalid sequences
  // become U+FFFD). Nothing written at the terminal ever lands here. Of a
  // tool that says more than 32 MiB there (one caught in a loop of
  // complaints), only the last 16 MiB or so are kept.
  QString err;
  // Terminal mode only: the tool asked for a password once more than
  // Options::maxTerminalAnswers allows, and the runner ended it at that
  // prompt (status is then that of the ended tool, usually 128 + SIGTERM).
  // For unzip this means the password it was given was refused.
  bool endedAtPrompt = false;
  // Terminal mode only: how many password prompts the runner answered.
  int terminalAnswers = 0;
  // The tool wrote more than Options::maxOutput to a capture sink: `out`
  // holds the first maxOutput bytes and the tool was ended there.
  bool outputCut = false;
  // The most memory the tool held, in bytes: the larger of the data memory
  // its first process was seen to hold while it ran (sampled ten times a
  // second) and the memory the kernel counted resident at once in any one
  // of its processes when it was reaped. So a tool that ends before its
  // first sample still has its peak. The kernel's figure also counts the
  // tool's program and libraries (a few MiB) and files it maps. The tool is
  // started through a small launcher (tarnwell-launch, in the helpers
  // folder), so that figure is the tool's own whatever this process held
  // before; without the launcher, a tool's account starts with this
  // process's peak, and the figure is left out when it does not pass that
  // by 32 MiB.
  qint64 peakDataBytes = 0;

  // `out` decoded as UTF-8 with invalid sequences replaced by U+FFFD.
  QString text() const;
};

// Where the tool's standard output goes.
class Sink {
public:
  enum class Kind { file, capture, discard };
  // Into the file at `path`, created empty (replacing a file of that name)
  // before the tool starts.
  static Sink file(const QString& path) { return Sink(Kind::file, path); }
  // Into Output::out.
  static Sink capture() { return Sink(Kind::capture, {}); }
  // To /dev/null.
  static Sink discard() { return Sink(Kind::discard, {}); }

  Kind kind() const { return kind_; }
  // The file's path for file(); empty otherwise.
  const QString& path() const { return path_; }

private:
  Sink(Kind kind, QString path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  QString path_;
};

// How a run is fed.
struct Options {
  // Bytes written to the tool's standard input, which is then closed; a tool
  // that ends without reading them is fine. None: standard input is
  // /dev/null.
  std::optional<QByteArray> input;
  // Terminal mode. When set, the tool gets a pseudo-terminal as its
  // controlling terminal (its /dev/tty) and nothing else: standard input,
  // output and error stay as above. Each time the tool writes a password
  // prompt (an unfinished last line holding "password" or "passphrase" and
  // ending in ":", on its standard error as Info-ZIP does or at the
  // terminal), the runner types this text and a line feed at the terminal
  // as soon as the tool has turned the terminal's echo off (the sign that it
  // is about to read; a tool that never does gets the answer two seconds
  // after its prompt), up to maxTerminalAnswers times; at the prompt after
  // that it ends the tool and sets Output::endedAtPrompt. Prompts written on standard error
  // stay in Output::err (they never hold the password); what the tool writes
  // at the terminal is read and dropped. A line feed or carriage return in
  // the text ends the answer early, so such a password reaches the tool cut
  // short (and is refused).
  std::optional<QString> terminalPassword;
  // zip asks twice ("Enter password:", "Verify password:"); unzip once per
  // archive, and again only after a wrong one: use 2 and 1 respectively.
  // 0 ends the tool at its first prompt.
  int maxTerminalAnswers = 1;
  // Capture sink only: the most bytes of standard output held. A tool that
  // writes more is ended (Output::outputCut), so a header that lies about an
  // entry's size never fills memory.
  std::optional<qint64> maxOutput;
  // Streaming. With Sink::capture(), standard output goes to this function
  // piece by piece as it arrives, on the calling thread, and Output::out
  // stays empty; the listing-size ceiling is then the function's to keep.
  // An exception it throws ends the tool with its group and leaves run()
  // (cancelled() when the job was stopped meanwhile).
  std::function<void(const char* data, qsizetype size)> onOutput;
  // The tool's name in the texts of the ceilings; its file name when empty.
  QString name;
  // Variables ("NAME=value") the tool gets in addition to this process's
  // environment, replacing any of the same name.
  QList<QByteArray> environment;
};

// Runs `tool` (a path; a relative one counts from this process's current
// folder) with `args` (without the tool itself) and returns when the tool has
// ended and both of its output streams are drained. The streams are read while
// the tool runs, so a tool that writes much output never blocks.
// `workingDir`: the tool's current folder; none keeps ours.
//
// Throws, and then nothing is left running:
// - ArchiveError::cancelled() when `job` was stopped before the start (then
//   nothing is started and no file is made) or by the time the tool ended;
// - FileSystemError when a file sink cannot be created or the working folder
//   cannot be entered;
// - ArchiveError::toolMissing("Could not start <file name>: <reason>") when the
//   tool cannot be started (missing, not executable, not a program);
// - ArchiveError::failed("<name> needed more memory than Tarnwell allows.")
//   when the tool ended unsuccessfully after its memory (Output::peakDataBytes)
//   had come within an eighth of the ceiling, or with a standard error that
//   tells of an allocation that failed (a refused allocation ends most tools
//   with an error of their own, or a crash);
// - ArchiveError::failed("<name> stopped making progress.") when the runner
//   ended it for making no progress;
// - ListingLimits::textTooLarge when a captured standard output grows past
//   ListingLimits::maxTextBytes (the runner ends the tool there).
// Otherwise a non-zero exit status is returned, never thrown; the caller
// judges it (usually with toolError).
//
// With a job, Stop (Job::cancel) sends SIGTERM to the tool's process group and
// ends everything a short while later if it has not ended; a Stop that
// arrives just before the launch ends the tool as soon as it exists. The
// runner never signals a process it has reaped.
//
// The run is over when the tool has ended: what it wrote is taken from the
// pipes and they are closed, so a process it left behind that holds them
// open keeps no one waiting. Every process the tool started is ended by
// then, also one that left its process group and session: the launcher is
// their subreaper and kills what is left once the tool has ended, and when
// the run is stopped or ended for a ceiling. (Without the launcher only the
// tool's process group is ended; when this process dies, the launcher and
// the tool die with it, but not what left the tool's session.)
//
// Thread-safe; blocks the calling thread (a job thread, never the main one).
Output run(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
           const Sink& sink, Job* job, const Options& options);
Output run(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
           const Sink& sink, Job* job = nullptr, const std::optional<QByteArray>& input = std::nullopt);

// Where findTool looks, in order. standardToolPlaces() gives the helpers
// folder beside our executable ("<folder of the executable>/helpers") and the
// usual program folders; tests pass their own.
struct ToolPlaces {
  QString helpersFolder;
  QStringList folders;
};
ToolPlaces standardToolPlaces();

// The path of the first executable found: `customPath` when it is not empty
// and is an executable regular file (returned unchanged); then, with
// `lookInBundle`, each name in the helpers folder; then for each standard
// folder in order, each name in order. PATH is never consulted. Being
// executable is judged on the target of a symbolic link.
std::optional<QString> findTool(const QStringList& names, const std::optional<QString>& customPath,
                                bool lookInBundle);
std::optional<QString> findTool(const QStringList& names, const std::optional<QString>& customPath,
                                bool lookInBundle, const ToolPlaces& places);


// In a child between fork and exec: every signal back to its default and
// none blocked (this process ignores SIGPIPE; a tool must end when its reader
// is gone). Only async-signal-safe calls.
void defaultSignalsInChild();

}  // namespace Run
}  // namespace tarnwell
