#include "agent_tools/desktop/DesktopWrittenText.h"

#include <QRegularExpression>

namespace kestrin::desktop_written_text {

namespace {

bool holdsExactly(const DesktopFieldText& before, const QString& after, const QString& written,
                  DesktopSetTextMode mode) {
  if (mode == DesktopSetTextMode::replace) return after == written;
  if (!before.value) return after.contains(written);
  const QString& old = *before.value;
  if (const auto& sel = before.selection; sel && sel->location >= 0 && sel->length >= 0 &&
                                          sel->location + sel->length <= old.size()) {
    // The insertion took the place of the selection, or went in at the caret.
    return after == old.left(sel->location) + written + old.mid(sel->location + sel->length);
  }
  // Where the caret was is unknown: the old text is all there, the written text inside it.
  if (after.size() != old.size() + written.size()) return false;
  for (qsizetype s = 0; s <= old.size(); ++s) {
    if (QStringView(after).left(s) == QStringView(old).left(s) && QStringView(after).mid(s, written.size()) == written &&
        QStringView(after).mid(s + written.size()) == QStringView(old).mid(s)) {
      return true;
    }
  }
  return false;
}

std::optional<double> parse(QString digits) {
  bool ok = false;
  const double v = digits.toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

NumberReadings numberReadings(const QString& text) {
  QString t = text.trimmed();
  // Spaces of any width and apostrophes only ever group digits.
  t.remove(QRegularExpression(QStringLiteral("[ '\u00a0\u202f\u2009]")));
  static const QRegularExpression shape(QStringLiteral("^[+-\u2212]?[0-9]+([.,][0-9]+)*$"));
  if (!shape.match(t).hasMatch()) return {};
  t.replace(QChar(0x2212), QLatin1Char('-'));
  const qsizetype dots = t.count(QLatin1Char('.'));
  const qsizetype commas = t.count(QLatin1Char(','));
  const auto withDecimal = [&t](QChar decimal) -> std::optional<double> {
    QString s = t;
    const QChar grouping = decimal == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.');
    s.remove(grouping);
    if (s.count(decimal) > 1) return std::nullopt;
    s.replace(decimal, QLatin1Char('.'));
    return parse(s);
  };
  if (dots == 0 && commas == 0) return {parse(t), std::nullopt};
  if (dots > 0 && commas > 0) {
    // The separator that comes last is the decimal one.
    return {withDecimal(t.lastIndexOf(QLatin1Char('.')) > t.lastIndexOf(QLatin1Char(',')) ? QLatin1Char('.') : QLatin1Char(',')),
            std::nullopt};
  }
  const QChar sep = dots > 0 ? QLatin1Char('.') : QLatin1Char(',');
  if (t.count(sep) > 1) return {withDecimal(sep == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.')), std::nullopt};
  // One separator: a decimal one, or grouping when three digits follow it.
  const qsizetype following = t.size() - 1 - t.indexOf(sep);
  const std::optional<double> decimal = withDecimal(sep);
  if (following != 3) return {decimal, std::nullopt};
  return {decimal, withDecimal(sep == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.'))};
}

SecretWrite judgeSecret(const DesktopSecretText& before, const DesktopSecretText& after, const QString& written,
                        DesktopSetTextMode mode, std::optional<qsizetype> caretFrom) {
  if (!before.length || !after.length) return SecretWrite::unproven;
  // Toolkits count characters, some of them UTF-16 units: either count is the written text's.
  const qsizetype counts[] = {static_cast<qsizetype>(written.toUcs4().size()), written.size()};
  const qsizetype kept = mode == DesktopSetTextMode::replace
                             ? 0
                             : *before.length - (before.selection ? before.selection->length : 0);
  for (const qsizetype n : counts) {
    if (*after.length != kept + n) continue;
    // Typed at a known place, the caret ends after the text.
    if (caretFrom && after.selection && *after.selection != DesktopTextRange{*caretFrom + n, 0}) continue;
    // An empty insertion changes nothing, and nothing is all it has to show.
    const bool nothing = mode == DesktopSetTextMode::insert && n == 0;
    return *after.length == *before.length && !nothing ? SecretWrite::unproven : SecretWrite::landed;
  }
  return *after.length == *before.length ? SecretWrite::unchanged : SecretWrite::changed;
}

bool holds(const DesktopFieldText& givenBefore, const DesktopFieldText& givenAfter, const QString& givenWritten,
           DesktopSetTextMode mode) {
  // A text read through its children has its selection elsewhere: where the written text went is
  // judged from the text alone.
  DesktopFieldText before = givenBefore;
  DesktopFieldText after = givenAfter;
  if (before.throughChildren) before.selection.reset();
  if (after.throughChildren) after.selection.reset();
  if (!after.value) return false;
  // A rich-text editor keeps a space at the end of a line as a no-break space: the two count as one.
  QString written = givenWritten;
  for (QString* t : {before.value ? &*before.value : nullptr, &*after.value, &written}) {
    if (t) t->replace(QChar(0xa0), QLatin1Char(' '));
  }
  const QString& text = *after.value;
  if (holdsExactly(before, text, written, mode)) return true;
  // A completion: the field went on from the written text and selected what it added.
  if (after.selection && after.selection->length > 0 && !written.isEmpty()) {
    const DesktopTextRange sel = *after.selection;
    if (sel.location >= 0 && sel.location + sel.length <= text.size() &&
        QStringView(text).left(sel.location).endsWith(written)) {
      QString completed = text;
      completed.remove(sel.location, sel.length);
      if (holdsExactly(before, completed, written, mode)) return true;
    }
  }
  if (mode == DesktopSetTextMode::replace) {
    const NumberReadings wrote = numberReadings(written);
    const NumberReadings reads = numberReadings(text);
    for (const auto& w : {wrote.first, wrote.second}) {
      for (const auto& r : {reads.first, reads.second}) {
        if (w && r && *w == *r) return true;
      }
    }
  }
  return false;
}

}  // namespace kestrin::desktop_written_text
