#pragma once

#include <sys/types.h>
#include <QString>

#include "OtherUser.h"

namespace tarnwell::test {

// Another user's attack on a removal: in a folder that user may write to, the
// name `item` keeps changing between a folder of that user's (mode 07077,
// which a careless removal would "open up") and a symbolic link to
// `target`, swapped in one step (renameat2 RENAME_EXCHANGE) with a spare
// name beside it; whatever the removal took is made again. Runs as `user` in
// a child process until stop() or a bounded number of swaps.
class LinkSwapper {
public:
  LinkSwapper(const OtherUser& user, const QString& item, const QString& target);
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Waits until the swapping has begun; false when the child could not start.
  bool started();
  // The swaps done so far.
  long swaps() const;
  // Ends the swapping and waits for the child; the number of swaps done, or
  // -1 when the child failed.
  long stop();

private:
  pid_t child_ = -1;
  volatile long* shared_ = nullptr;  // the child's count of swaps
  int stopPipe_[2] = {-1, -1};
  int reportPipe_[2] = {-1, -1};
};

}  // namespace tarnwell::test
