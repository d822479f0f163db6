#pragma once

#include <QtGlobal>

namespace tarnwell::test {

// Counts what operator new hands out in the test program that uses it (its
// object file replaces the global operator new and delete once linked in),
// so that a test can bound what a piece of work holds at once: counted, not
// sampled. Memory from malloc (QByteArray, C libraries) is not seen.
class HeapCount {
public:
  // Starts counting from what is held now.
  HeapCount();
  // The most bytes held at once since the start, beyond what was held then,
  // by every thread.
  qint64 mostHeld() const;

private:
  qint64 start_;
};

}  // namespace tarnwell::test
