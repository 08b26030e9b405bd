/*
 * Routes a message in fixed steps. It trims and lower-cases the text, strips leading courtesy
 * words and splits the result into word tokens. It then tries screen or deictic questions, git
 * status, git diff, run tests, questions, desktop actions and edits in that order, falling back to
 * read-only. Phrase checks look for substrings of the normalized command, while word checks
 * compare whole tokens, some only among the first four. The agent-turn kinds carry the trimmed
 * original text, not the normalized one.
 */
#include "core/requests/KestrinCommandRouter.h"

#include <algorithm>
#include <initializer_list>

#include "support/Text.h"

namespace kestrin {

namespace {

using Words = std::initializer_list<const char16_t*>;

// A phrase counts anywhere in the command, even inside a longer word.
bool containsAny(const QString& command, Words phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const char16_t* p) { return command.contains(QStringView(p)); });
}

// Exact, case-sensitive equality; route passes tokens that are already lower-cased.
bool isAnyOf(const QString& token, Words words) {
  return std::any_of(words.begin(), words.end(), [&](const char16_t* w) { return token == QStringView(w); });
}

// Looks only at the first withinLeadingTokens tokens, or at all of them when there are fewer. In
// "open the browser", "open" is token 0 and matches.
bool matchesWord(const QStringList& tokens, Words words, qsizetype withinLeadingTokens) {
  const qsizetype n = std::min(withinLeadingTokens, tokens.size());
  for (qsizetype i = 0; i < n; ++i) {
    if (isAnyOf(tokens[i], words)) return true;
  }
  return false;
}

// A prefix counts only when it ends on a character boundary: "please " followed by a combining
// mark is not "please " plus a word.
bool hasWholePrefix(const QString& command, QStringView prefix) {
  if (!command.startsWith(prefix)) return false;
  // The command is the prefix and nothing more, so no following character can join its last
  // grapheme.
  if (command.size() == prefix.size()) return true;
  // Compares the grapheme count of the prefix plus one more UTF-16 unit with the prefix's own.
  // When a combining mark follows "please ", it joins the space into one grapheme, the count stays
  // 7 instead of 8, and the prefix is refused.
  const QString head = command.left(prefix.size() + 1);
  return text::graphemeCount(head) == text::graphemeCount(prefix.toString()) + 1;
}

bool isScreenRequest(const QString& command) {
  return containsAny(command, {u"look at my screen", u"look at the screen", u"see my screen", u"what's on my screen",
                               u"what is on my screen", u"capture my screen", u"screen context", u"screenshot",
                               u"visual context"});
}

// Strips ?, !, . and spaces from both ends only; inner ones stay, so "what's this?!" becomes
// "what's this".
QString trimmedOfPunctuation(const QString& s) {
  auto strip = [](QChar c) { return c == u'?' || c == u'!' || c == u'.' || c == u' '; };
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && strip(s[begin])) ++begin;
  while (end > begin && strip(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

bool isDeicticQuestion(const QString& command) {
  const QString trimmed = trimmedOfPunctuation(command);
  if (containsAny(trimmed, {u"what does this mean", u"what does that mean", u"what does this say",
                            u"what does that say", u"translate this", u"summarize this", u"summarise this",
                            u"explain this", u"explain that"})) {
    return true;
  }
  // These short phrases match only the whole trimmed command or its ending after a space. "so what
  // is this?" matches, but "what is this file" does not.
  for (const char16_t* phrase :
       {u"what is this", u"what's this", u"what is that", u"what's that", u"is this correct", u"is this right"}) {
    const QStringView p(phrase);
    if (trimmed == p || trimmed.endsWith(u' ' + p.toString())) return true;
  }
  return false;
}

// Tried before diff and tests, so any command containing "status" becomes git status.
bool isStatusRequest(const QString& command) { return containsAny(command, {u"git status", u"status"}); }

// Runs before the mutating check, so a command containing "changes" or "changed" becomes a diff,
// even one asking to make changes.
bool isDiffRequest(const QString& command) {
  return containsAny(command, {u"what changed", u"diff", u"changes", u"changed"});
}

bool isRunTestsRequest(const QString& command) {
  return command == u"test" || command == u"tests" || command.startsWith(u"test ") ||
         command.startsWith(u"tests ") || containsAny(command, {u"run tests", u"run test"});
}

// A question opens with a wh-word, or with an auxiliary that stands alone or is followed by a
// pronoun, a demonstrative, "there" or "kestrin". "can you fix it" was already stripped to "fix
// it", while "can we fix it" stays a question.
bool isQuestion(const QStringList& tokens) {
  if (tokens.isEmpty()) return false;
  if (isAnyOf(tokens[0], {u"what", u"why", u"how", u"when", u"where", u"who", u"whose", u"which"})) return true;
  if (!isAnyOf(tokens[0], {u"should", u"shall", u"would", u"could", u"can", u"do", u"does", u"did", u"is", u"are",
                           u"was", u"were", u"am", u"will"})) {
    return false;
  }
  // A lone auxiliary such as "is" counts as a question.
  if (tokens.size() == 1) return true;
  return isAnyOf(tokens[1], {u"you", u"i", u"we", u"they", u"he", u"she", u"it", u"this", u"that", u"these",
                             u"those", u"there", u"kestrin"});
}

// A listed phrase anywhere in the command, or an action word among the first four tokens: "search
// the docs" lands here by its first token.
bool isComputerUseRequest(const QString& command, const QStringList& tokens) {
  return containsAny(command, {u"click", u"open app", u"open the app", u"open browser", u"open the browser",
                               u"launch", u"computer use", u"system settings", u"use the browser"}) ||
         matchesWord(tokens,
                     {u"browser", u"open", u"launch", u"type", u"search", u"ask", u"enter", u"submit", u"press",
                      u"click", u"scroll"},
                     4);
}

// "set up" is two tokens, so it is matched as a phrase; "setup" is matched as one word.
bool isMutatingRequest(const QString& command, const QStringList& tokens) {
  return matchesWord(tokens,
                     {u"fix", u"edit", u"write", u"create", u"delete", u"change", u"refactor", u"install",
                      u"update", u"add", u"remove", u"rename", u"move", u"modify", u"apply", u"implement",
                      u"replace", u"configure", u"setup"},
                     4) ||
         command.contains(u"set up");
}

}  // namespace

// Removes one known prefix at a time and restarts the scan after each removal, so stacked
// courtesies come off in any order: "hey kestrin please can you fix it" becomes "fix it". The loop
// ends on the first pass that removes nothing.
QString KestrinCommandRouter::normalizeCommand(const QString& lowered) {
  static const Words prefixes = {u"please ",          u"hey kestrin ",    u"kestrin ",
                                 u"hey ",             u"can you ",        u"could you ",
                                 u"would you ",       u"will you ",       u"i need you to ",
                                 u"i want you to ",   u"i'd like you to ", u"i would like you to "};
  QString command = lowered;
  bool removed = true;
  while (removed) {
    removed = false;
    for (const char16_t* prefix : prefixes) {
      const QStringView p(prefix);
      if (hasWholePrefix(command, p)) {
        command.remove(0, p.size());
        removed = true;
        break;
      }
    }
  }
  return command;
}

// Walks code points rather than UTF-16 units, so a character outside the basic plane is tested and
// kept whole. "what's this?" gives "what", "s" and "this".
QStringList KestrinCommandRouter::tokens(const QString& command) {
  QStringList out;
  QString current;
  for (const uint code : command.toUcs4()) {
    const auto c = static_cast<char32_t>(code);
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
      current += QString::fromUcs4(&c, 1);
    } else if (!current.isEmpty()) {
      out.append(current);
      current.clear();
    }
  }
  if (!current.isEmpty()) out.append(current);
  return out;
}

KestrinCommandAction KestrinCommandRouter::route(const QString& text) {
  const QString request = text::trimmed(text);
  const QString lowered = request.toLower();
  // Empty or whitespace-only input is refused with a message rather than routed.
  if (lowered.isEmpty()) return KestrinCommandAction::unsupported(QStringLiteral("I didn't catch a command."));

  const QString command = normalizeCommand(lowered);
  const QStringList words = tokens(command);
  // Screen checks come first, so "what is this" goes to the screen even though it is also a
  // question.
  if (isScreenRequest(command) || isDeicticQuestion(command)) return KestrinCommandAction::codexScreen(request);
  if (isStatusRequest(command)) return KestrinCommandAction::gitStatus();
  if (isDiffRequest(command)) return KestrinCommandAction::gitDiff();
  if (isRunTestsRequest(command)) return KestrinCommandAction::runTests();
  // Questions go read-only before the desktop and edit checks, so "should i rename this" is
  // answered rather than acted on.
  if (isQuestion(words)) return KestrinCommandAction::codexReadOnly(request);
  if (isComputerUseRequest(command, words)) return KestrinCommandAction::codexDesktopAction(request);
  if (isMutatingRequest(command, words)) return KestrinCommandAction::codexWorkspaceWrite(request);
  // Nothing matched, and the request still goes to the agent as a read-only turn.
  return KestrinCommandAction::codexReadOnly(request);
}

}  // namespace kestrin
