#pragma once
// Texts as the agent hands them to a tool: read from its JSON at run time, each with data of its
// own on the heap. A literal's data is static and never freed, so a path that destroys a text once
// too often, or reads it after its end, passes with one; with these it aborts (at once under the
// sanitizers).

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace kestrin::test {

inline QString agentText(const QString& text) {
  const QByteArray arguments = QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact);
  return QJsonDocument::fromJson(arguments).object().value(QStringLiteral("text")).toString();
}

}  // namespace kestrin::test
