#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwell {

// Helpers for the listings of command-line tools, which run to hundreds of
// thousands of lines. Stateless; any thread.
namespace LongListings {

// The number a size field of a listing holds: 1 to 18 decimal digits and
// nothing else, or none.
std::optional<qint64> decimal64(QByteArrayView text);

// Cuts `text` into at most `pieces` consecutive pieces, each ending just
// after an occurrence of `separator` (or at the end of the text), so that
// records ended by the separator never straddle two pieces. Small texts
// stay one piece.
std::vector<QByteArrayView> split(const QByteArray& text, QByteArrayView separator, int pieces);

// The number of pieces worth parsing at once: 1 for a small text, else up
// to 4, as the machine has cores.
int piecesFor(const QByteArray& text);

// Runs `parse` on every piece, the first on this thread and the others on
// threads of their own, and returns the results in the order of the pieces.
// An exception of any piece is passed on once all have ended.
template <typename Result, typename Parse>
std::vector<Result> parseEach(const std::vector<QByteArrayView>& pieces, Parse parse) {
  std::vector<Result> results(pieces.size());
  std::vector<std::exception_ptr> errors(pieces.size());
  auto work = [&](size_t i) {
    try {
      results[i] = parse(pieces[i]);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < pieces.size(); ++i) threads.emplace_back(work, i);
  if (!pieces.empty()) work(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return results;
}

}  // namespace LongListings
}  // namespace tarnwell
