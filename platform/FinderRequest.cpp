/*
 * Writes a request as JSON bytes and reads one back, checking the shape but not whether the verb
 * or format is a known one.
 */
#include "platform/FinderRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwell {

QByteArray FinderRequest::toJson() const {
  QJsonObject object;
  object.insert(QStringLiteral("verb"), verb);
  object.insert(QStringLiteral("paths"), QJsonArray::fromStringList(paths));
  object.insert(QStringLiteral("name"), name);
  // A format set beside another verb is dropped here, so such a request does not compare equal
  // after a round trip.
  if (verb == QLatin1String("add") && format) object.insert(QStringLiteral("format"), *format);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FinderRequest> FinderRequest::fromJson(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue verb = object.value(QLatin1String("verb"));
  const QJsonValue paths = object.value(QLatin1String("paths"));
  if (!verb.isString() || !paths.isArray()) return std::nullopt;

  FinderRequest request;
  request.verb = verb.toString();
  for (const QJsonValue& path : paths.toArray()) {
    // One entry that is not text rejects the whole request, so a selection is not acted on in
    // part. An empty array passes.
    if (!path.isString()) return std::nullopt;
    request.paths.append(path.toString());
  }
  if (const QJsonValue name = object.value(QLatin1String("name")); name.isString())
    request.name = name.toString();
  // Read with any verb, unlike the writing side.
  if (const QJsonValue format = object.value(QLatin1String("format")); format.isString())
    request.format = format.toString();
  return request;
}

}  // namespace tarnwell
