// A child for the history crash test: appends large records to a history folder in a loop, which
// makes the store trim the file every few appends, and reports each append that returned by
// writing its number on stdout. The test kills it at a random moment and reads the file back.
//   history_append_loop ROOT FIRST COUNT SEED
// Writes "ready" once it is about to start, then one number a line, and "trim N" before an
// append N that will trim; exits 0 after COUNT appends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <QFileInfo>

#include "core/stores/ConversationHistoryStore.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ROOT FIRST COUNT SEED\n", argv[0]);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const long first = std::atol(argv[2]);
  const long count = std::atol(argv[3]);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  // Sizes around a tenth of the trim threshold: a trim every ten appends or so.
  std::uniform_int_distribution<int> size(100'000, 900'000);

  kestrin::ConversationHistoryStore store(root);
  auto say = [](const std::string& line) {
    const std::string out = line + "\n";
    if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(3);
  };
  say("ready");
  for (long n = first; n < first + count; ++n) {
    const QString text = QStringLiteral("seq=%1 ").arg(n) + QString(size(random), QChar(static_cast<char16_t>(u'a' + n % 26)));
    // Announced first: an append that takes the file past the threshold trims it.
    const QFileInfo file(store.filePath());
    if (file.exists() && file.size() + text.size() > kestrin::ConversationHistoryStore::kTrimThresholdBytes) {
      say("trim " + std::to_string(n));
    }
    const auto appended = store.append(n % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), text);
    if (!appended) {
      std::fprintf(stderr, "append %ld failed: %s\n", n, qPrintable(appended.error()));
      return 1;
    }
    say(std::to_string(n));
  }
  return 0;
}
