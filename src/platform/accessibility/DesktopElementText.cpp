/*
 * Cleans the texts an element reports before the snapshot shows them. cleaned always drops U+FFFC.
 * Only when isPlainlyMarkup finds a closed known tag or a line-break tag does it also turn line
 * breaks into newlines, strip every tag and decode entities. clean applies this to a node's title
 * and value.
 */
#include "platform/accessibility/DesktopElementText.h"

#include <QRegularExpression>

namespace kestrin::element_text {

namespace {

// Tags rich-text names are written with (Qt's rich-text subset, HTML's inline tags).
constexpr const char* kTags = "b|i|u|s|em|strong|sup|sub|small|big|tt|code|font|span|a|p|div|nobr|qt|html|body|h[1-6]";

// Numeric references are decoded first, one match at a time, copying the text between matches. One
// that fails to parse, or lies outside 1..0x10FFFF, stays as written: "&#x41;" becomes "A", "&#0;"
// is kept. Because this runs before &amp;, "&amp;#65;" ends as the literal "&#65;".
QString decodeEntities(QString s) {
  static const QRegularExpression numeric(QStringLiteral("&#(x[0-9A-Fa-f]+|[0-9]+);"));
  QString out;
  qsizetype last = 0;
  for (auto it = numeric.globalMatch(s); it.hasNext();) {
    const auto m = it.next();
    out += s.mid(last, m.capturedStart() - last);
    const QString n = m.captured(1);
    bool ok = false;
    const uint code = n.startsWith(QLatin1Char('x')) ? n.mid(1).toUInt(&ok, 16) : n.toUInt(&ok, 10);
    if (ok && code > 0 && code <= 0x10FFFF) {
      const char32_t c = code;
      out += QString::fromUcs4(&c, 1);
    } else {
      out += m.captured(0);
    }
    last = m.capturedEnd();
  }
  out += s.mid(last);
  out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  out.replace(QStringLiteral("&nbsp;"), QStringLiteral("\u00a0"));
  out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));  // last: "&amp;lt;" is "&lt;"
  return out;
}

}  // namespace

// The backreference needs a closing tag with the same name, matched in any case, so "<B>x</b>"
// counts and "a <b> c" does not. The dot also matches newlines, so a pair may span lines.
bool isPlainlyMarkup(const QString& text) {
  static const QRegularExpression paired(
      QStringLiteral("<(%1)(\\s[^<>]*)?>.*</\\1\\s*>").arg(QLatin1String(kTags)),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
  return paired.match(text).hasMatch() || lineBreak.match(text).hasMatch();
}

QString cleaned(const QString& text) {
  QString out = text;
  out.remove(QChar(0xFFFC));
  // Text without '<' returns right after U+FFFC is dropped, with no regex run.
  if (!out.contains(QLatin1Char('<')) || !isPlainlyMarkup(out)) return out;
  static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
  // Breaks become newlines before the tag pass, which would otherwise delete them. Entities are
  // decoded only after stripping, so "&lt;b&gt;" survives as the text "<b>".
  out.replace(lineBreak, QStringLiteral("\n"));
  out.remove(tag);
  return decodeEntities(out);
}

// Absent fields stay absent.
void clean(DesktopUINode& node) {
  if (node.title) node.title = cleaned(*node.title);
  if (node.value) node.value = cleaned(*node.value);
}

}  // namespace kestrin::element_text
