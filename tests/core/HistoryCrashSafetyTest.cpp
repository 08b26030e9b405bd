// The history file survives its writer being killed: a real child process appends large records
// (the store trims the file every few appends) and is killed with SIGKILL at a random moment, over
// and over on the same file. After every kill the file must read back with every record whose
// append had returned, the newest ones unbroken, and every line whole but for at most one
// unfinished last line, and the file never grows more than one line past the trim threshold, however
// many trims in a row are cut short. The seed is printed; KESTRIN_CRASH_SEED replays a run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/stores/ConversationHistoryRecord.h"
#include "core/stores/ConversationHistoryStore.h"

extern char** environ;

namespace kestrin {
namespace {

constexpr int kRounds = 120;
constexpr long kAppendsPerRound = 100;
constexpr qint64 kLargestLine = 900'100;

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its stdout
};

Child startLoop(const QString& root, long first, unsigned seed) {
  const QByteArray program = qgetenv("KESTRIN_HISTORY_APPEND_LOOP");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const QByteArray rootArg = QFile::encodeName(root);
  const std::string firstArg = std::to_string(first);
  const std::string countArg = std::to_string(kAppendsPerRound);
  const std::string seedArg = std::to_string(seed);
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(rootArg.constData()),
                  const_cast<char*>(firstArg.c_str()), const_cast<char*>(countArg.c_str()),
                  const_cast<char*>(seedArg.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Reads one line from the child's stdout (blocking); nothing at the end of its output.
std::optional<std::string> readLine(int fd, std::string& buffer) {
  for (;;) {
    if (const auto at = buffer.find('\n'); at != std::string::npos) {
      std::string line = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      return line;
    }
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

long seqOf(const QString& text) {
  if (!text.startsWith(QLatin1String("seq="))) return -1;
  return text.mid(4, text.indexOf(u' ') - 4).toLong();
}

TEST(HistoryCrashSafetyTest, KilledWriterLeavesEveryFinishedLine) {
  ASSERT_FALSE(qgetenv("KESTRIN_HISTORY_APPEND_LOOP").isEmpty());
  const unsigned seed = qEnvironmentVariableIsSet("KESTRIN_CRASH_SEED")
                            ? static_cast<unsigned>(qEnvironmentVariableIntValue("KESTRIN_CRASH_SEED"))
                            : 20260117u;
  std::printf("seed %u (KESTRIN_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  // From the first append to a bit after a whole round would have ended.
  std::uniform_int_distribution<int> killAfterUs(0, 250'000);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path() + "/history";
  // Every append that returned, in order, and with them the one of each round that may have landed
  // unreported.
  struct Written {
    long seq;
    bool acknowledged;
  };
  std::vector<Written> written;
  std::vector<long> acknowledged;
  int killedMidTrim = 0, unfinishedLastLines = 0, completedRounds = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);
    const long first = 1'000'000L * (round + 1);
    Child child = startLoop(root, first, seed + static_cast<unsigned>(round));
    ASSERT_GT(child.pid, 0);
    std::string buffer;
    ASSERT_EQ(readLine(child.out, buffer), std::optional<std::string>("ready"));
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the loop failed on its own";
      ++completedRounds;
    }
    long last = first - 1;
    long trimming = -1;  // the append announced as one that trims
    while (auto line = readLine(child.out, buffer)) {
      if (line->rfind("trim ", 0) == 0) {
        trimming = std::stol(line->substr(5));
        continue;
      }
      const long n = std::stol(*line);
      ASSERT_EQ(n, last + 1);
      acknowledged.push_back(n);
      written.push_back({n, true});
      last = n;
    }
    ::close(child.out);
    if (last + 1 < first + kAppendsPerRound) written.push_back({last + 1, false});
    if (trimming == last + 1) ++killedMidTrim;

    // Every line is whole, but for lines a killed append left unfinished: each is the start of one
    // unacknowledged record, on a line of its own (the last line may lack its line feed).
    QFile file(root + "/history.jsonl");
    if (!file.exists() && acknowledged.empty()) continue;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.endsWith('\n')) ++unfinishedLastLines;
    // A trim cut short leaves the file over the threshold by at most the line that took it there:
    // the next append trims before it writes.
    ASSERT_LE(bytes.size(), ConversationHistoryStore::kTrimThresholdBytes + kLargestLine)
        << "the file grew past the threshold while its trims were cut short";
    std::vector<long> found;
    for (const QByteArray& line : bytes.split('\n')) {
      if (line.isEmpty()) continue;
      const auto record = ConversationHistoryRecord::fromJsonLine(std::string_view(line.constData(), line.size()));
      if (record) {
        found.push_back(seqOf(record->text));
        continue;
      }
      const qsizetype text = line.indexOf("\"text\":\"seq=");
      const long seq = text < 0 ? -1 : line.mid(text + 12, line.indexOf(' ', text) - text - 12).toLong();
      const bool unfinished = line.startsWith(R"({"ts":")") && line.count(R"({"ts":")") == 1 &&
                              std::any_of(written.begin(), written.end(),
                                          [&](const Written& w) { return w.seq == seq && !w.acknowledged; });
      ASSERT_TRUE(unfinished) << "a damaged line of " << line.size() << " bytes: " << line.left(90).toStdString();
    }
    // The store reads the same records.
    ConversationHistoryStore reader(root);
    const auto all = reader.readAll();
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value().size(), found.size()) << "file bytes " << bytes.size();

    // From its first line on, the file holds every line written since, in order: every
    // acknowledged one, and any of the unacknowledged ones (each may or may not have landed). A
    // trim may have cut everything before that first line, but it keeps at least its target's
    // worth of lines.
    if (written.empty()) continue;
    ASSERT_FALSE(found.empty()) << "every record is gone";
    auto at = std::find_if(written.begin(), written.end(), [&](const Written& w) { return w.seq == found.front(); });
    ASSERT_NE(at, written.end()) << "a record that was never written: " << found.front();
    std::size_t matched = 0;
    for (; at != written.end(); ++at) {
      if (matched < found.size() && found[matched] == at->seq) {
        ++matched;
      } else {
        ASSERT_FALSE(at->acknowledged) << "the acknowledged record " << at->seq << " is missing";
      }
    }
    ASSERT_EQ(matched, found.size()) << "records out of order";
    const std::size_t least = std::min<std::size_t>(
        acknowledged.size(), static_cast<std::size_t>(ConversationHistoryStore::kTrimTargetBytes / kLargestLine));
    ASSERT_GE(found.size(), least) << "more was cut than a trim cuts";
  }
  std::printf("%d rounds: %d killed inside an append that trims, %d left an unfinished last line, %d ran to the end; "
              "%zu appends acknowledged\n",
              kRounds, killedMidTrim, unfinishedLastLines, completedRounds, acknowledged.size());
  // The random kills must have hit both kinds of write, or the test proves little.
  EXPECT_GT(killedMidTrim, 0);
}

}  // namespace
}  // namespace kestrin
