#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tarnwell {

// The folder a self-test runs in. The run empties it first, so it takes
// only a folder that is not there yet, is empty, or carries the marker file
// an earlier run left in it; never the root folder or the home folder.

// The name of the marker file at the top of the folder.
QString selfTestMarkerName();

// Why the folder may not be used (a short reason, e.g. "it is your home
// folder"), or none when it may. `home` is the user's home folder. Looks,
// never changes anything.
std::optional<QString> selfTestFolderRefusal(const QString& folder, const QString& home);

// The one line the program prints on standard error for a refused folder.
QString selfTestRefusalLine(const QString& folder, const QString& reason);

// Removes the folder with everything in it, makes it again and puts the
// marker in it. Only for a folder selfTestFolderRefusal accepted. Failures
// are ignored: what could not be made makes the checks that need it fail.
void resetSelfTestFolder(const QString& folder);

// Writes the sample tree into the folder (failures ignored, as above):
// src/Docs with readme.txt, Deep/héllo wörld [1].txt, random.bin (new random
// bytes each run), big.txt and the empty folder Deep/Empty, and src/solo.txt.
void writeSampleTree(const QString& folder);

// The contents of the sample files.
QByteArray sampleReadme();
QByteArray sampleUnicodeText();
QByteArray sampleBigText();
QByteArray sampleSolo();
// "héllo wörld [1].txt", with é and ö as single precomposed characters.
QString sampleUnicodeName();

}  // namespace tarnwell
