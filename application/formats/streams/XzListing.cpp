#include "formats/streams/XzListing.h"

namespace tarnwell {

struct XzListing::State {};

std::unique_ptr<Decompressor> Decompressor::startListing(const QString& path, const DecompressorTools& tools) {
  if (!tools.xz) return nullptr;
  return XzListing::start(path);
}

std::unique_ptr<XzListing> XzListing::start(const QString&, const Tuning&) { return nullptr; }

XzListing::XzListing(std::unique_ptr<State> state) : Decompressor(Kind::xz), state_(std::move(state)) {}
XzListing::~XzListing() = default;
qsizetype XzListing::next(const char**) { return -1; }
qint64 XzListing::skip(qint64) { return -1; }
int XzListing::threads() const { return 0; }
qint64 XzListing::plainSize() const { return 0; }
qint64 XzListing::heldPeak() const { return 0; }
void XzListing::abandon() {}
bool XzListing::drain(qint64) { return false; }

}  // namespace tarnwell
