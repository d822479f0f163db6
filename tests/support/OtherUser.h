#pragma once

#include <sys/types.h>
#include <QString>
#include <functional>
#include <string>

namespace tarnwell::test {

// A second, unprivileged user of the machine, made for one test with useradd
// (which needs root) under a name no parallel run shares, and removed again
// when the object goes. Tests that need one skip with whyNot() otherwise.
class OtherUser {
public:
  OtherUser();
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool made() const { return made_; }
  const std::string& whyNot() const { return whyNot_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const QString& name() const { return name_; }

  // Gives a file or folder (the item itself, never a link's target) to
  // this user.
  bool own(const QString& path) const;

  // Lets this user pass through every folder from `path` up to the top
  // (search permission only), so that it can reach a folder made inside a
  // test's private temporary folder.
  static bool letThrough(const QString& path);

  // Runs `work` in a child process as this user (only system calls in it:
  // the child of a process with threads), and returns the child's id; the
  // child's exit status is work's result. -1 when it could not start.
  pid_t spawn(const std::function<int()>& work) const;

private:
  QString name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
  std::string whyNot_;
};

}  // namespace tarnwell::test

#define SKIP_WITHOUT_OTHER_USER(user) \
  if (!(user).made()) GTEST_SKIP() << (user).whyNot()
