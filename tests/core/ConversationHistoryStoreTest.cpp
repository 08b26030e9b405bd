/*
 * Tests for the store that keeps conversation records as JSON lines in one history file under a
 * root folder, and for the recorder built on it. Each fixture test gets a fresh temporary
 * directory and a clock that returns the fixture's `now`, so timestamps are predictable and can be
 * moved between appends. The store creates nothing until its first append. The tests then check
 * its append, readAll and clear calls for exact bytes, owner-only modes, trimming past a byte
 * threshold, the read window, damaged lines, links, named pipes and reported errors.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>

#include "core/stores/ConversationHistoryRecorder.h"
#include "core/stores/ConversationHistoryStore.h"
#include "platform/system/DefaultsStore.h"
#include "support/ConsoleLine.h"

#include "support/FileHelpers.h"

namespace kestrin {
namespace {

using test::modeOf;
using test::readBytes;
using test::writeBytes;

// A valid record line of exactly `size` bytes including its line feed; `mark` starts the text.
QByteArray recordLine(qsizetype size, const QByteArray& mark) {
  // With the mark "0-" and size 1000, the 55-byte head plus the 2-byte mark and the 3-byte tail
  // leave 940 bytes of 'x'. `size` must be at least head plus tail.
  const QByteArray head = R"({"ts":"2025-01-01T00:00:00.000Z","role":"user","text":")" + mark;
  const QByteArray tail = "\"}\n";
  return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString root() const { return dir.path() + "/Kestrin/history"; }
  QString file() const { return root() + "/history.jsonl"; }
  // Tests reassign this between appends; the store sees each new value on its next call.
  QDateTime now = QDateTime(QDate(2025, 1, 31), QTime(9, 15, 2, 123), QTimeZone::utc());
  ConversationHistoryStore::Now clock() {
    // The lambda captures `this`, not a copy of `now`, so a change to `now` after the store is
    // built still reaches it.
    return [this] { return now; };
  }
};

TEST_F(HistoryStoreTest, FirstAppendCreatesPrivateFolderAndFile) {
  ConversationHistoryStore store(root(), clock());
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Kestrin"));  // construction touches nothing

  ASSERT_TRUE(store.append("user", QString::fromUtf8("h\u00e9llo \"q\"\n/path\t\u0001")).ok());
  EXPECT_EQ(readBytes(file()),
            QByteArray(R"({"ts":"2025-01-31T09:15:02.123Z","role":"user","text":"h)") + "\xc3\xa9" +
                R"(llo \"q\"\n/path\t\u0001"})" + "\n");
  // Both created folders and the file are owner-only.
  EXPECT_EQ(modeOf(root()), 0700);
  EXPECT_EQ(modeOf(dir.path() + "/Kestrin"), 0700);
  EXPECT_EQ(modeOf(file()), 0600);

  // Later lines go to the end of the same file.
  now = QDateTime(QDate(2025, 2, 1), QTime(0, 0, 0, 0), QTimeZone(3600));
  // `now` here is midnight on 1 February at UTC+1, so the stored stamp is converted to
  // 2025-01-31T23:00:00.000Z, as the record at index 1 shows.
  ASSERT_TRUE(store.append("assistant", "Done.").ok());
  auto records = store.readAll();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records.value().size(), 2u);
  EXPECT_EQ(records.value()[1], (ConversationHistoryRecord{"2025-01-31T23:00:00.000Z", "assistant", "Done."}));
  EXPECT_EQ(records.value()[0].text, QString::fromUtf8("h\u00e9llo \"q\"\n/path\t\u0001"));
}

TEST_F(HistoryStoreTest, RealClockStampsUtcWithMilliseconds) {
  ConversationHistoryStore store(root());
  ASSERT_TRUE(store.append("user", "x").ok());
  const auto records = store.readAll();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records.value().size(), 1u);
  // The real clock's value is unknown, so only the UTC millisecond format is matched.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(records.value()[0].ts).hasMatch())
      << records.value()[0].ts.toStdString();
}

TEST_F(HistoryStoreTest, TrimsOnlyPastTheThresholdToTheNewestLines) {
  // The appended line is 100 bytes: 55 bytes of JSON around the text, the text, 2 closing bytes and
  // the line feed.
  const QString text100 = QString(42, u'n');
  struct Case {
    qsizetype before;  // bytes of 1000-byte lines (plus filler) already in the file
    bool trimmed;
  };
  // The first case reaches exactly 5,000,000 bytes after the 100-byte append and is left whole.
  // The second reaches 5,000,100 and is trimmed.
  const Case cases[] = {{4'999'900, false}, {5'000'000, true}};
  for (const Case& c : cases) {
    QByteArray bytes;
    bytes.reserve(c.before);
    int n = 0;
    while (bytes.size() + 1000 <= c.before) bytes += recordLine(1000, QByteArray::number(n++) + "-");
    if (bytes.size() < c.before) bytes += recordLine(c.before - bytes.size(), "filler-");
    // One damaged line (not UTF-8) among those that stay must not stop the trim.
    bytes.replace(bytes.size() - 1000 + 70, 1, "\xff");
    writeBytes(file(), bytes);

    ConversationHistoryStore store(root(), clock());
    ASSERT_TRUE(store.append("user", text100).ok()) << c.before;
    const QByteArray after = readBytes(file());
    if (!c.trimmed) {
      EXPECT_EQ(after.size(), 5'000'000);
      continue;
    }
    // Newest line (100) + 2499 lines of 1000 bytes; one more would pass 2,500,000.
    EXPECT_EQ(after.size(), 2'499'100);
    EXPECT_TRUE(after.endsWith("\"}\n"));
    EXPECT_TRUE(after.startsWith(recordLine(1000, QByteArray::number(5000 - 2499) + "-")));
    EXPECT_EQ(modeOf(file()), 0600);
    const auto records = store.readAll();
    ASSERT_TRUE(records.ok());
    // 2500 lines remain; the one with the 0xff byte does not decode, leaving 2499 records.
    EXPECT_EQ(records.value().size(), 2499u);  // the damaged line is skipped
    EXPECT_EQ(records.value().back().text, text100);
  }
}

// 3,000,000 bytes already in the file plus a 2,600,063-byte line passes the threshold. No older
// line fits beside the newest, so the trim keeps only that line.
TEST_F(HistoryStoreTest, NewestLineLongerThanTheTargetStaysAlone) {
  QByteArray bytes;
  for (int i = 0; i < 3000; ++i) bytes += recordLine(1000, QByteArray::number(i) + "-");
  writeBytes(file(), bytes);
  ConversationHistoryStore store(root(), clock());
  const QString huge(2'600'000, u'h');
  ASSERT_TRUE(store.append("assistant", huge).ok());
  const auto records = store.readAll();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records.value().size(), 1u);
  EXPECT_EQ(records.value()[0].text, huge);
  // With role "assistant" the JSON before the text is 60 bytes; the closing quote and brace are 2
  // more, and the line feed is 1.
  EXPECT_EQ(QFileInfo(file()).size(), 2'600'000 + 63);  // text and 63 bytes of JSON and line feed
}

TEST_F(HistoryStoreTest, ReadAllSkipsLinesThatDoNotDecode) {
  // Only t1 and t7 decode. t7 shows that key order does not matter, extra keys are allowed and a
  // last line without a line feed counts. The blank lines are skipped.
  writeBytes(file(), QByteArray(R"({"ts":"t1","role":"user","text":"one"})") + "\n" +
                         R"({"ts":"t2","role":"user","text":"two)" + "\n" +  // edited by hand
                         R"({"ts":"t3","role":"user"})" + "\n" +              // key missing
                         R"({"ts":"t4","role":"user","text":4})" + "\n" +     // wrong type
                         R"(["t5","user","five"])" + "\n" +                  // not an object
                         R"({"ts":"t6","role":"user","text":"s)" + "\xc3\x28" + R"("})" + "\n" +  // not UTF-8
                         "\n\n" +
                         R"({"text":"seven","role":"assistant","ts":"t7","extra":1})");  // no final line feed
  ConversationHistoryStore store(root(), clock());
  const auto records = store.readAll();
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.value(), (std::vector<ConversationHistoryRecord>{{"t1", "user", "one"}, {"t7", "assistant", "seven"}}));
}

TEST_F(HistoryStoreTest, ReadsAndTrimsTakeOnlyTheNewestBytes) {
  // Whole lines of 1000 bytes; a file past the read limit shows only the whole lines in its
  // newest kMaximumReadBytes, never a piece of a line.
  constexpr qint64 limit = ConversationHistoryStore::kMaximumReadBytes;
  struct Case {
    const char* name;
    qint64 lines;
    std::size_t shown;
  };
  // The first case fills exactly limit/1000 whole lines. The second adds 500 older ones, so the
  // read window covers only the newest limit/1000 and the line it cuts into is dropped.
  const Case cases[] = {
      {"within the limit", limit / 1000, static_cast<std::size_t>(limit / 1000)},
      {"past the limit", limit / 1000 + 500, static_cast<std::size_t>(limit / 1000)},
  };
  for (const Case& c : cases) {
    QByteArray bytes;
    bytes.reserve(c.lines * 1000);
    for (qint64 i = 0; i < c.lines; ++i) bytes += recordLine(1000, QByteArray::number(i) + "-");
    writeBytes(file(), bytes);
    ConversationHistoryStore store(root(), clock());
    const auto records = store.readAll();
    ASSERT_TRUE(records.ok()) << c.name;
    ASSERT_EQ(records.value().size(), c.shown) << c.name;
    // The last record shown is always the newest line written.
    EXPECT_TRUE(records.value().back().text.startsWith(QString::number(c.lines - 1) + "-")) << c.name;
  }

  // One line longer than any read takes is never shown, and the trim lets it go.
  writeBytes(file(), recordLine(1000, "old-") + recordLine(limit + 1000, "huge-"));
  ConversationHistoryStore store(root(), clock());
  EXPECT_TRUE(store.readAll().value().empty());
  ASSERT_TRUE(store.append("user", "after").ok());
  ASSERT_EQ(store.readAll().value().size(), 1u);
  EXPECT_EQ(store.readAll().value()[0].text, "after");
  EXPECT_LT(QFileInfo(file()).size(), 100);
}

// `returnsWithoutWaitingOn` runs each call with the FIFO in place of the file. Both the read and
// the append must fail, and the pipe itself is left in place.
TEST_F(HistoryStoreTest, ANamedPipeInPlaceOfTheFileIsNeverWaitedOn) {
  test::makeFifo(file());
  ConversationHistoryStore store(root(), clock());
  bool readFailed = false, appendFailed = false;
  EXPECT_TRUE(test::returnsWithoutWaitingOn(file(), [&] { readFailed = !store.readAll().ok(); }));
  EXPECT_TRUE(test::returnsWithoutWaitingOn(file(), [&] { appendFailed = !store.append("user", "x").ok(); }));
  EXPECT_TRUE(readFailed);
  EXPECT_TRUE(appendFailed);
  EXPECT_TRUE(QFileInfo(file()).exists());
  ASSERT_TRUE(store.clear().ok());  // clearing removes the pipe; the next line starts a file
  ASSERT_TRUE(store.append("user", "x").ok());
  EXPECT_EQ(store.readAll().value().size(), 1u);
}

// A pre-existing 0755 folder and 0644 file are narrowed by an append. Later in the test a read
// alone narrows the file again.
TEST_F(HistoryStoreTest, AnExistingFileAndFolderBecomeOwnerOnly) {
  writeBytes(file(), recordLine(100, "old-"));
  ASSERT_EQ(::chmod(QFile::encodeName(root()), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file()), 0644), 0);
  ConversationHistoryStore store(root(), clock());
  ASSERT_TRUE(store.append("user", "new").ok());
  EXPECT_EQ(modeOf(root()), 0700);
  EXPECT_EQ(modeOf(file()), 0600);
  EXPECT_EQ(store.readAll().value().size(), 2u);

  // The history window's read alone makes the file private too.
  ASSERT_EQ(::chmod(QFile::encodeName(file()), 0644), 0);
  ASSERT_TRUE(store.readAll().ok());
  EXPECT_EQ(modeOf(file()), 0600);
}

// A history file or folder that is a link leads to the user's own files: reading, appending and
// trimming through it never change their mode.
TEST_F(HistoryStoreTest, AFileOrFolderReachedThroughALinkKeepsItsMode) {
  const QString elsewhere = dir.path() + "/elsewhere";
  struct Case {
    const char* name;
    QString link;    // the link: the history file or the history folder
    QString target;  // what it points at, outside
  };
  const std::vector<Case> cases = {
      {"history file", file(), elsewhere + "/log.jsonl"},
      {"history folder", root(), elsewhere + "/history"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from an empty temporary directory, so the previous case's link and target
    // are gone.
    QDir(dir.path()).removeRecursively();
    // For a linked file the target is the history file itself; for a linked folder the store
    // reaches history.jsonl inside the target.
    const QString outsideFile = tc.link == file() ? tc.target : tc.target + "/history.jsonl";
    writeBytes(outsideFile, recordLine(100, "old-"));
    QDir().mkpath(QFileInfo(tc.link).absolutePath());
    ASSERT_TRUE(QFile::link(tc.target, tc.link));
    ASSERT_EQ(::chmod(QFile::encodeName(outsideFile), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(outsideFile).absolutePath()), 0755), 0);

    ConversationHistoryStore store(root(), clock());
    ASSERT_EQ(store.readAll().value().size(), 1u);
    EXPECT_EQ(modeOf(outsideFile), 0644) << "read";
    ASSERT_TRUE(store.append("user", "new").ok());
    EXPECT_EQ(store.readAll().value().size(), 2u);
    EXPECT_EQ(modeOf(outsideFile), 0644) << "append";
    EXPECT_EQ(modeOf(QFileInfo(outsideFile).absolutePath()), 0755);
    // A trim rewrites the whole file.
    writeBytes(outsideFile, recordLine(ConversationHistoryStore::kTrimThresholdBytes, "big-"));
    ASSERT_EQ(::chmod(QFile::encodeName(outsideFile), 0644), 0);
    ASSERT_TRUE(store.append("user", "after").ok());
    EXPECT_LT(QFileInfo(outsideFile).size(), ConversationHistoryStore::kTrimThresholdBytes);
    EXPECT_EQ(modeOf(outsideFile), 0644) << "trim";
    EXPECT_TRUE(QFileInfo(tc.link).isSymLink());
  }
}

// Clearing when no file exists succeeds, and a read then returns an empty list rather than an
// error.
TEST_F(HistoryStoreTest, ClearAndMissingFile) {
  ConversationHistoryStore store(root(), clock());
  ASSERT_TRUE(store.clear().ok());
  const auto empty = store.readAll();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  ASSERT_TRUE(store.append("user", "a").ok());
  ASSERT_TRUE(store.clear().ok());
  // clear removes the file but keeps the folder, and the next append starts a new file.
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_TRUE(QFileInfo(root()).isDir());
  ASSERT_TRUE(store.append("user", "b").ok());
  EXPECT_EQ(store.readAll().value(), (std::vector<ConversationHistoryRecord>{{"2025-01-31T09:15:02.123Z", "user", "b"}}));
}

// Two stores on the same root see each other's appends and clears, since every read goes back to
// the file.
TEST_F(HistoryStoreTest, TwoStoresShareOneFile) {
  ConversationHistoryStore writer(root(), clock());
  ConversationHistoryStore window(root(), clock());
  ASSERT_TRUE(writer.append("user", "1").ok());
  ASSERT_TRUE(window.append("assistant", "2").ok());
  ASSERT_TRUE(writer.append("user", "3").ok());
  const auto seen = window.readAll();
  ASSERT_TRUE(seen.ok());
  ASSERT_EQ(seen.value().size(), 3u);
  EXPECT_EQ(seen.value()[2].text, "3");

  ASSERT_TRUE(window.clear().ok());
  ASSERT_TRUE(writer.append("user", "4").ok());
  ASSERT_EQ(writer.readAll().value().size(), 1u);
  EXPECT_EQ(window.readAll().value()[0].text, "4");
}

TEST_F(HistoryStoreTest, FailuresAreReported) {
  // Something that is not a file where the history file belongs.
  QDir().mkpath(file());
  ConversationHistoryStore blocked(root(), clock());
  EXPECT_FALSE(blocked.readAll().ok());
  const auto appended = blocked.append("user", "x");
  EXPECT_FALSE(appended.ok());
  EXPECT_FALSE(appended.error().isEmpty());

  // A regular file where the folder belongs.
  writeBytes(dir.path() + "/plain", "x");
  // `plain` is a regular file, so the history folder below it cannot be made; the error names the
  // path.
  ConversationHistoryStore noFolder(dir.path() + "/plain/history", clock());
  const auto failed = noFolder.append("user", "x");
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().contains("plain")) << failed.error().toStdString();
}

TEST(ConversationHistoryStoreDefaults, LivesUnderApplicationSupport) {
  // The variable is saved and restored so other tests see it unchanged. isNull tells "unset" apart
  // from "set but empty".
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "/tmp/kestrin-data-home-test");
  EXPECT_EQ(ConversationHistoryStore::defaultRootDirectory(), "/tmp/kestrin-data-home-test/Kestrin/history");
  EXPECT_EQ(ConversationHistoryStore().filePath(), "/tmp/kestrin-data-home-test/Kestrin/history/history.jsonl");
  if (saved.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", saved);
  }
}

// The failure goes to the diagnostic log; standard output, which carries the application's
// status lines, gets nothing.
TEST_F(HistoryStoreTest, RecorderLogsFailuresAndGoesOn) {
  std::vector<std::string> printed;
  const auto previous = ConsoleLine::setSink([&](const std::string& line) { printed.push_back(line); });
  // qInstallMessageHandler takes a plain function, so the handler cannot capture; this static
  // pointer is how it reaches `messages`.
  static std::vector<std::pair<QtMsgType, QString>>* logged = nullptr;
  std::vector<std::pair<QtMsgType, QString>> messages;
  logged = &messages;
  const QtMessageHandler previousHandler = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // Only messages in the kestrin.core category are kept, so unrelated Qt warnings do not
        // change the count.
        if (logged && QLatin1String(context.category) == QLatin1String("kestrin.core")) logged->emplace_back(type, message);
      });
  writeBytes(dir.path() + "/plain", "x");
  // This recorder's folder cannot be created, so its record fails. It must only log the failure
  // and return.
  ConversationHistoryRecorder broken(dir.path() + "/plain/history", clock());
  broken.record("user", "lost");
  ConversationHistoryRecorder recorder(root(), clock());
  EXPECT_FALSE(QFileInfo::exists(root()));  // nothing made before the first line
  recorder.record("user", "kept");
  // The handler and sink are restored before any assertion, since a failing ASSERT returns early
  // and would leave them installed.
  qInstallMessageHandler(previousHandler);
  logged = nullptr;
  ConsoleLine::setSink(previous);

  EXPECT_TRUE(printed.empty());
  // Exactly one warning comes from the broken recorder; the successful record logs nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, QtWarningMsg);
  EXPECT_TRUE(messages[0].second.startsWith("history: append failed Could not create the folder "))
      << messages[0].second.toStdString();
  EXPECT_EQ(ConversationHistoryStore(root()).readAll().value().size(), 1u);
}

// The setting reads false while the key is unset and then follows the stored value.
TEST(ConversationHistoryRecorder, SwitchIsOffUntilTurnedOn) {
  MemoryDefaultsStore defaults;
  EXPECT_FALSE(ConversationHistoryRecorder::isEnabled(defaults));
  defaults.setBool("KestrinPersistentHistoryEnabled", true);
  EXPECT_TRUE(ConversationHistoryRecorder::isEnabled(defaults));
  defaults.setBool("KestrinPersistentHistoryEnabled", false);
  EXPECT_FALSE(ConversationHistoryRecorder::isEnabled(defaults));
}

}  // namespace
}  // namespace kestrin
