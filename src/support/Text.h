#pragma once
// Text helpers shared by every subsystem: Unicode-aware trimming, user-perceived character
// (grapheme cluster) counts and cuts, UTF-8 repair and boundaries, and number formatting that
// never depends on the user's locale ("8.0", never "8,0").

#include <QString>
#include <string>
#include <string_view>

namespace kestrin::text {

// Removes leading and trailing white space and line breaks (Unicode separators, tabs, CR/LF,
// NEL, ...).
QString trimmed(const QString& s);
std::string trimmed(std::string_view utf8);

// Number of grapheme clusters ("characters" as a person counts them).
qsizetype graphemeCount(const QString& s);
qsizetype graphemeCount(std::string_view utf8);
// The first n grapheme clusters of s (all of s when it has fewer).
QString graphemePrefix(const QString& s, qsizetype n);
std::string graphemePrefix(std::string_view utf8, qsizetype n);

// Decodes leniently: every invalid sequence becomes U+FFFD; valid text is returned unchanged.
std::string repairUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// The largest length <= limit that does not split a UTF-8 sequence of s.
std::size_t utf8BoundaryAtOrBefore(std::string_view s, std::size_t limit);

// printf("%.*f") without the locale: fixed(8.0, 1) == "8.0".
std::string fixed(double value, int decimals);
// Shortest round-trip form without the locale ("3", "0.25", "1e+20").
std::string shortest(double value);

QString toQString(std::string_view utf8);
std::string toStd(const QString& s);

}  // namespace kestrin::text
