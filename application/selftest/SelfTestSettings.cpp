/*
 * Builds the self-test's store from the user's settings, removing an old file first so that none
 * of its values reach the copy.
 */
#include "selftest/SelfTestSettings.h"

#include <QFile>
#include <memory>

#include "model/Prefs.h"
#include "platform/UserDefaults.h"

namespace tarnwell {

bool useSelfTestSettings(const QString& file) {
  QFile::remove(file);
  auto copy = std::make_shared<UserDefaults>(file);
  const QJsonObject users = UserDefaults::standard()->dictionary();
  if (!users.isEmpty()) copy->set(users);
  return Prefs::useStore(std::move(copy));
}

}  // namespace tarnwell
