/*
 * Picks which option labels of an agent question stand for accepting and declining, and strips
 * characters from agent text that could disturb how it displays. Labels and keywords are
 * case-folded into code-point lists and matched as whole words. optionLabel tries the keywords in
 * order. answerLabels runs it for accept, then for decline, falling back first to a label that
 * opens with a refusal and then to fixed labels.
 */
#include "agent_client/protocol/CodexAppServerProtocol.h"

#include "support/Text.h"

#include <QList>
#include <QString>

// Picking the answer labels of a question and making agent text safe to show.

namespace kestrin::CodexAppServerProtocol {

using Json = CodexAppServerMessage;

namespace {

bool isWordCharacter(char32_t c) { return QChar::isLetterOrNumber(c); }

// True when keyword occurs in label with no letter or digit right before or after it.
bool containsWholeWord(const QList<uint>& label, const QList<uint>& keyword) {
  // An empty keyword never matches. Example: keyword "allow" matches "Allow all" at 0 with a space
  // after it, but not "Disallow", where the letter s sits right before it.
  if (keyword.isEmpty() || keyword.size() > label.size()) return false;
  for (qsizetype start = 0; start + keyword.size() <= label.size(); ++start) {
    bool match = true;
    for (qsizetype i = 0; i < keyword.size() && match; ++i) match = label[start + i] == keyword[i];
    if (!match) continue;
    const bool boundaryBefore = start == 0 || !isWordCharacter(label[start - 1]);
    const qsizetype end = start + keyword.size();
    const bool boundaryAfter = end == label.size() || !isWordCharacter(label[end]);
    if (boundaryBefore && boundaryAfter) return true;
  }
  return false;
}

QList<uint> folded(std::string_view s) { return text::toQString(s).toCaseFolded().toUcs4(); }

// "Don't allow", "No, deny", "Never allow": labels that open with a refusal hold an accept
// keyword but refuse. They are never picked as the accept answer.
bool opensWithRefusal(const std::string& label) {
  // The typographic apostrophe is turned into a plain one, so "Don’t" also matches "don't".
  const QString s = text::toQString(label).toCaseFolded().trimmed().replace(QChar(0x2019), QChar('\''));
  static const char* const refusals[] = {"don't", "dont", "do not", "never", "no", "not", "deny", "decline",
                                         "cancel", "reject"};
  for (const char* r : refusals) {
    const QString word = QString::fromLatin1(r);
    // A refusal counts only as a whole first word. "No, deny" opens with "no", but "Nothing"
    // matches neither "no" nor "not" because a letter follows.
    if (s.startsWith(word) && (s.size() == word.size() || !s[word.size()].isLetterOrNumber())) return true;
  }
  return false;
}

bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

std::optional<std::string> optionLabel(const std::vector<std::string>& labels,
                                       const std::vector<std::string_view>& keywords,
                                       const std::optional<std::string>& excluded, bool skipRefusals) {
  std::vector<QList<uint>> foldedLabels;
  foldedLabels.reserve(labels.size());
  for (const auto& label : labels) foldedLabels.push_back(folded(label));
  // Keywords are tried before labels, so keyword order sets priority. With labels "Yes" and
  // "Approve", accept picks "Approve" because "approve" comes before "yes".
  for (const auto keyword : keywords) {
    const QList<uint> k = folded(keyword);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (excluded && labels[i] == *excluded) continue;
      if (skipRefusals && opensWithRefusal(labels[i])) continue;
      if (containsWholeWord(foldedLabels[i], k)) return labels[i];
    }
  }
  return std::nullopt;
}

AnswerLabels answerLabels(const Json& options) {
  std::vector<std::string> labels;
  if (options.is_array()) {
    bool allObjects = true;
    // Labels are read only when every option is an object. A single non-object option leaves the
    // list empty, and both answers fall back to their defaults.
    for (const auto& option : options) allObjects = allObjects && option.is_object();
    if (allObjects)
      for (const auto& option : options)
        if (auto it = option.find("label"); it != option.end() && it->is_string()) labels.push_back(it->get<std::string>());
  }
  AnswerLabels result;
  result.accept = optionLabel(labels, {"accept", "approve", "allow", "yes"}, std::nullopt, true).value_or("Accept");
  // Passing the accept label as excluded keeps decline from naming the same option.
  auto decline = optionLabel(labels, {"decline", "cancel", "deny", "no"}, result.accept);
  if (!decline) {  // "Don't allow" refuses without a decline keyword
    for (const auto& label : labels)
      if (label != result.accept && opensWithRefusal(label)) {
        decline = label;
        break;
      }
  }
  result.decline = decline.value_or("Decline");
  return result;
}

std::string displaySafeText(std::string_view input) {
  const QList<uint> codePoints = text::toQString(input).toUcs4();
  QList<uint> kept;
  kept.reserve(codePoints.size());
  for (const uint c : codePoints) {
    if (c == '\n' || c == '\t') {
      kept.push_back(c);
      continue;
    }
    // Line feed and tab are kept above. Every other control character is dropped, along with the
    // bidirectional embedding, override, isolate and mark characters.
    if (QChar::category(c) == QChar::Other_Control || isBidiControl(c)) continue;
    kept.push_back(c);
  }
  return text::toStd(QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size()));
}

}  // namespace kestrin::CodexAppServerProtocol
