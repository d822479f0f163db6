#pragma once

#include <QString>
#include <vector>

#include "engines/libarchive/LibArchiveWriting.h"
#include "model/CreateOptions.h"
#include "model/Job.h"

namespace tarnwell {

// A new ZIP packed on several threads. Each entry of a ZIP is compressed on
// its own, so the entries are shared out in runs (about a MiB of file data
// each, in their order) among workers, each with its own libarchive writer
// onto a ZIP of its own beside the target (ZipRewrite::SideFile); the
// entries are then copied from those into the target in the order given
// (ZipRewrite::join), with one directory. Every entry is libarchive's own,
// byte for byte what one writer makes of it at that level and with that
// password; only the offsets differ, as they must.
//
// An error ends the workers after the run that met it; those before it go
// on, so that the error told is the first one in the entries' order, as for
// one writer. Stop reaches every worker at once.
namespace ParallelZip {

// The most workers: the cores, at most 16.
int workers();

// Writes the ZIP of `items`, in their order, at `target` (a new file) on up
// to `workers` threads, their ZIPs in the folder of `beside`; with one
// writer when the work is too small to share (a single run) or `workers` is
// 1. Throws the first error, the target removed.
void write(const QString& target, const QString& beside, const std::vector<writing::Item>& items,
           const CreateOptions& options, Job& job, int workers);

}  // namespace ParallelZip

}  // namespace tarnwell
