#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tarnwell {

class Engine;

// The versions the Tools tab shows beside each available engine, read from
// the tools' own banners. The parsers take a tool's output and give the
// short form ("bsdtar 3.6.2", "Zip 3.0 (July 5th 2008)"), or none when the
// output is not the banner they know.
namespace ToolVersions {

std::optional<QString> fromBsdtar(const QByteArray& versionOutput);    // bsdtar --version
std::optional<QString> fromZip(const QByteArray& versionOutput);       // zip -v
std::optional<QString> fromUnzip(const QByteArray& versionOutput);     // unzip -v
std::optional<QString> fromSevenZip(const QByteArray& infoOutput);     // 7zz i
std::optional<QString> fromUnar(const QByteArray& versionOutput);      // unar --version
std::optional<QString> fromRarBanner(const QByteArray& bannerOutput);  // rar or unrar, no arguments
// The linked libarchive ("libarchive 3.6.2").
QString libarchive();

// Runs the engine's tools for their banners and joins what they say
// ("Zip 3.0 (…), UnZip 6.00 of …"); none when the engine is not available
// or no banner was understood. Blocking, starts programs: a worker thread.
std::optional<QString> of(const Engine& engine);

}  // namespace ToolVersions

}  // namespace tarnwell
