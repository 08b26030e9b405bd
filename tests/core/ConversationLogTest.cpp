/*
 * Tests for the in-memory conversation log, which holds ordered entries that each have a role,
 * text and id. The log tracks one current assistant entry: streamed deltas grow it until it is
 * closed, and summaries replace or append it. It keeps only the newest 200 entries. Its latest
 * user entry can be edited only while unanswered. Each change notifies a handler that copies do
 * not share.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "core/stores/ConversationLog.h"

namespace kestrin {
namespace {

using Role = ConversationEntry::Role;

QStringList texts(const ConversationLog& log) {
  QStringList out;
  for (const ConversationEntry& e : log.entries()) out.append(e.text);
  return out;
}

TEST(ConversationLog, StreamingGrowsOneAssistantEntryUntilClosed) {
  ConversationLog log;
  log.append(Role::user, QStringLiteral("hi"));
  // Closing with no open assistant entry does nothing; the deltas that follow then start one entry
  // and extend it.
  log.closeAssistantEntry();
  log.appendAssistantDelta(QStringLiteral("Hel"));
  log.appendAssistantDelta(QString());
  log.appendAssistantDelta(QStringLiteral("lo"));
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[1].role, Role::assistant);
  EXPECT_EQ(log.currentAssistantEntryID(), log.entries()[1].id);
  EXPECT_EQ(texts(log), (QStringList{"hi", "Hello"}));

  // A blank summary keeps what streamed; a real one replaces it in the same entry.
  log.updateAssistantEntry(QStringLiteral("  \n"));
  EXPECT_EQ(texts(log), (QStringList{"hi", "Hello"}));
  log.updateAssistantEntry(QStringLiteral(" Hello there "));
  EXPECT_EQ(texts(log), (QStringList{"hi", " Hello there "}));

  log.closeAssistantEntry();
  EXPECT_FALSE(log.currentAssistantEntryID());
  // After a close, the next delta starts a new entry and makes it current.
  log.appendAssistantDelta(QStringLiteral("Second"));
  EXPECT_EQ(texts(log), (QStringList{"hi", " Hello there ", "Second"}));
  EXPECT_EQ(log.currentAssistantEntryID(), log.entries()[2].id);

  log.closeAssistantEntry();
  // With no current entry, a summary is added as a new entry at the end.
  log.updateAssistantEntry(QStringLiteral("Summary"));
  EXPECT_EQ(texts(log), (QStringList{"hi", " Hello there ", "Second", "Summary"}));
}

TEST(ConversationLog, EmptyDeltaChangesNothing) {
  ConversationLog log;
  int changes = 0;
  log.setChangeHandler([&] { ++changes; });
  // An empty delta neither creates an entry nor notifies the handler.
  log.appendAssistantDelta(QString());
  EXPECT_TRUE(log.entries().empty());
  EXPECT_FALSE(log.currentAssistantEntryID());
  EXPECT_EQ(changes, 0);
  log.appendAssistantDelta(QStringLiteral("x"));
  EXPECT_EQ(changes, 1);
}

TEST(ConversationLog, KeepsTheNewest200AndForgetsACappedCurrentEntry) {
  ConversationLog log;
  log.append(Role::assistant, QStringLiteral("0"));
  const QUuid firstId = log.entries()[0].id;
  // The 200th append pushes out the first entry, leaving 200 with no current assistant entry.
  for (int i = 1; i <= 200; ++i) log.append(Role::user, QString::number(i));
  ASSERT_EQ(log.entries().size(), 200u);
  EXPECT_EQ(log.entries().front().text, "1");
  EXPECT_EQ(log.entries().back().text, "200");
  EXPECT_NE(log.entries().front().id, firstId);
  EXPECT_FALSE(log.currentAssistantEntryID());

  // With the current entry gone, the next delta starts a new assistant entry at the end.
  log.appendAssistantDelta(QStringLiteral("new"));
  EXPECT_EQ(log.entries().size(), 200u);
  EXPECT_EQ(log.entries().back().text, "new");
  EXPECT_EQ(log.currentAssistantEntryID(), log.entries().back().id);
}

TEST(ConversationLog, EditingTheUnansweredMessage) {
  ConversationLog log;
  // On an empty log there is no user entry to edit, so the call returns false.
  EXPECT_FALSE(log.replaceLatestUserEntryTextIfUnanswered(QStringLiteral("x")));
  EXPECT_FALSE(log.latestUserEntryID());

  log.append(Role::user, QStringLiteral("opne mail"));
  const QUuid userId = log.entries()[0].id;
  // While no reply follows, the latest user entry's text is replaced in place and keeps its id.
  EXPECT_TRUE(log.replaceLatestUserEntryTextIfUnanswered(QStringLiteral("open mail")));
  EXPECT_EQ(log.entries()[0].text, "open mail");
  EXPECT_EQ(log.entries()[0].id, userId);

  log.appendAssistantDelta(QStringLiteral("Opening"));
  log.closeAssistantEntry();
  // The copy lets operator== show that the refused edit changed nothing.
  const ConversationLog before = log;
  EXPECT_FALSE(log.replaceLatestUserEntryTextIfUnanswered(QStringLiteral("changed")));
  EXPECT_EQ(log, before);
  EXPECT_EQ(log.latestUserEntryID(), userId);
}

TEST(ConversationLog, RemoveAllAndChangeNotifications) {
  ConversationLog log;
  int changes = 0;
  log.setChangeHandler([&] { ++changes; });
  log.append(Role::user, QStringLiteral("a"));
  log.append(Role::assistant, QStringLiteral("b"));
  log.closeAssistantEntry();
  log.closeAssistantEntry();  // nothing to close
  // The two appends and the first close notify; the second close has nothing to close and does
  // not.
  EXPECT_EQ(changes, 3);

  const ConversationLog copy = log;  // copies carry entries, not the observer
  log.removeAll();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_FALSE(log.currentAssistantEntryID());
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(copy.entries().size(), 2u);
  EXPECT_NE(copy, log);
}

}  // namespace
}  // namespace kestrin
