#pragma once
// One message of the conversation shown in the island: who said it and what, under an id that
// stays the same while streamed text grows the message.

#include <QString>
#include <QUuid>

namespace kestrin {

struct ConversationEntry {
  enum class Role { user, assistant };

  QUuid id;
  Role role = Role::user;
  QString text;

  friend bool operator==(const ConversationEntry&, const ConversationEntry&) = default;
};

}  // namespace kestrin
