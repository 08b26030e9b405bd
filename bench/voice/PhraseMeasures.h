#pragma once
// What the voice benchmarks share: the phrase set from "--phrases FILE" (one phrase a line,
// lower-cased; the built-in set without the option), word errors against a reference, percentiles.

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace kestrin::bench {

// The phrases to speak; nothing (after printing why) when the file cannot be read.
inline std::optional<QStringList> phrasesFromArguments(const QStringList& args, const QStringList& builtIn) {
  const qsizetype i = args.indexOf("--phrases");
  if (i < 0 || i + 1 >= args.size()) return builtIn;
  QFile f(args[i + 1]);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(args[i + 1]));
    return std::nullopt;
  }
  QStringList phrases;
  QTextStream in(&f);
  while (!in.atEnd()) {
    if (const QString line = in.readLine().trimmed().toLower(); !line.isEmpty()) phrases << line;
  }
  return phrases;
}

// Word-level edit distance from reference to hypothesis; *words is the reference's word count.
inline int wordErrors(const QString& reference, const QString& hypothesis, int* words) {
  const QStringList r = reference.split(' ', Qt::SkipEmptyParts), h = hypothesis.split(' ', Qt::SkipEmptyParts);
  *words = int(r.size());
  std::vector<std::vector<int>> d(r.size() + 1, std::vector<int>(h.size() + 1));
  for (qsizetype i = 0; i <= r.size(); ++i) d[i][0] = int(i);
  for (qsizetype j = 0; j <= h.size(); ++j) d[0][j] = int(j);
  for (qsizetype i = 1; i <= r.size(); ++i) {
    for (qsizetype j = 1; j <= h.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    }
  }
  return d[r.size()][h.size()];
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

}  // namespace kestrin::bench
