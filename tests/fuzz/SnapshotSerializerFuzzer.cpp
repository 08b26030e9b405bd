// Builds a snapshot tree from arbitrary bytes, the way other applications' accessibility trees
// reach the serializer: any text in names, values, descriptions and hints (invalid UTF-8, lone
// surrogates, markup, line breaks, very long strings), any frames and counts, deep chains of
// elements with and without a line. Each node's texts are cleaned as the tree walk cleans them,
// then the tree is serialized. Beyond "no crash", every line of the text must be an element line,
// a row count or the truncation line, so nothing an application reports can start a line of its
// own, and the ids handed out must stay within the budgets.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QStringList>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "SmallStackRunner.h"
#include "agent_tools/desktop/DesktopSnapshotSerializer.h"
#include "platform/accessibility/DesktopElementText.h"
#include "platform/accessibility/DesktopSnapshotRules.h"

namespace {

using namespace kestrin;

void require(bool condition) {
  if (!condition) std::abort();
}

// KESTRIN_FUZZ_PRINT=1 prints the snapshot text of each input, to see why one was refused.
void print(const QString& text) {
  if (std::getenv("KESTRIN_FUZZ_PRINT")) std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

constexpr const char* kRoles[] = {
    "AXApplication", "AXWindow",   "AXGroup",    "AXUnknown",     "AXSplitGroup", "AXScrollArea",
    "AXList",        "AXMenu",     "AXMenuBar",  "AXMenuBarItem", "AXMenuItem",   "AXTable",
    "AXOutline",     "AXRow",      "AXButton",   "AXTextField",   "AXToolbar",    "AXStaticText",
    "AXTextArea",    "AXCheckBox", "AXPopUpButton"};

// The roles as strings, made once: every node shares them instead of allocating its own.
const std::vector<QString>& roles() {
  static const std::vector<QString> all = [] {
    std::vector<QString> out;
    for (const char* role : kRoles) out.push_back(QString::fromLatin1(role));
    return out;
  }();
  return all;
}

// Each input runs on a stack of 384 KiB. The tree walks recurse once per level down to
// kMaxTreeLevels (256), which takes about 210 KiB under the sanitizers; one that followed a
// chain further would overflow it before 500 levels.
constexpr std::size_t kStackBytes = std::size_t{384} << 10;

// Bounds of one input, so each stays small and quick: a tree of a few hundred elements still
// goes past the listing budgets (400 elements, 120 in menus), a chain reaches well below the
// deepest level any walk takes and deep enough to overflow the stack above, and a long string
// passes every cut the text makes (80 graphemes).
constexpr std::size_t kMaxNodes = 600;
constexpr std::size_t kMaxChain = 600;
constexpr qsizetype kMaxHugeCharacters = 4096;

struct Builder {
  FuzzedDataProvider& data;
  std::size_t nodes = 1;
  qsizetype hugeBudget = kMaxHugeCharacters;

  QString text() {
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {  // any bytes, as UTF-8
        const std::string bytes = data.ConsumeRandomLengthString(256);
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
      }
      case 1: {  // any UTF-16 units, lone surrogates included
        const std::string bytes = data.ConsumeRandomLengthString(256);
        return QString(reinterpret_cast<const QChar*>(bytes.data()), static_cast<qsizetype>(bytes.size() / 2));
      }
      case 2: {  // a short piece repeated into a very long string
        const std::string piece = data.ConsumeRandomLengthString(16);
        const qsizetype times = data.ConsumeIntegralInRange<qsizetype>(1, 1 << 16);
        QString one = QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
        if (one.isEmpty()) one = QStringLiteral("x");
        const qsizetype n = std::min(times, hugeBudget / one.size());
        hugeBudget -= n * one.size();
        return one.repeated(std::max<qsizetype>(n, 1));
      }
      case 3: {  // markup, the kind the tree walk turns into text
        static const char* const pieces[] = {"<b>", "</b>", "<br/>", "&amp;", "&#x2028;", "&#10;", "<sup>", "</sup>",
                                             "\n",  "\r",   "\"",    "\\",    "\u2028",   "\u0085", "\uFFFC", " "};
        QString out;
        const int count = data.ConsumeIntegralInRange<int>(0, 64);
        for (int i = 0; i < count; ++i) out += QString::fromUtf8(pieces[data.ConsumeIntegralInRange<int>(0, 15)]);
        return out;
      }
      default:
        return QString();
    }
  }

  std::optional<QString> maybeText() {
    if (!data.ConsumeBool()) return std::nullopt;
    return text();
  }

  void fill(DesktopUINode& node) {
    // Roles are never an application's text: the reader maps each to a name of its own table.
    node.role = roles()[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kRoles) - 1)];
    node.title = maybeText();
    node.roleDescription = maybeText();
    node.value = maybeText();
    node.hint = maybeText();
    if (data.ConsumeBool()) {
      node.frame = DesktopRect{data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>(),
                               data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>()};
    }
    node.isEnabled = data.ConsumeBool();
    node.isFocused = data.ConsumeBool();
    const int actions = data.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < actions; ++i)
      node.supportedActions.push_back(static_cast<DesktopElementAction>(data.ConsumeIntegralInRange<int>(0, 5)));
    node.omittedChildCount = data.ConsumeBool() ? data.ConsumeIntegral<int>() : 0;
    // As the tree walk does with every element it reads.
    element_text::clean(node);
  }

  // The current path from the root; only the last node's children grow, so the pointers to
  // the nodes above stay valid.
  void build(DesktopUINode& root) {
    fill(root);
    std::vector<DesktopUINode*> path{&root};
    while (data.remaining_bytes() > 0 && nodes < kMaxNodes) {
      switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:  // a child, stepped into
        case 1: {
          DesktopUINode& parent = *path.back();
          parent.children.emplace_back();
          ++nodes;
          fill(parent.children.back());
          path.push_back(&parent.children.back());
          break;
        }
        case 2: {  // a child, staying here
          path.back()->children.emplace_back();
          ++nodes;
          fill(path.back()->children.back());
          break;
        }
        case 3: {  // a chain of elements, one inside the other
          // As long at each scale (1, 2-3, 4-7, ... 512-600) as at any other: most chains stay
          // short, and every length up to kMaxChain is still reached.
          const int scale = data.ConsumeIntegralInRange<int>(0, std::bit_width(kMaxChain) - 1);
          const std::size_t shortest = std::size_t{1} << scale;
          const std::size_t length = std::min(
              data.ConsumeIntegralInRange<std::size_t>(shortest, std::min(2 * shortest - 1, kMaxChain)),
              kMaxNodes - nodes);
          const bool listed = data.ConsumeBool();
          static const QString button = QStringLiteral("AXButton"), group = QStringLiteral("AXGroup");
          for (std::size_t i = 0; i < length; ++i) {
            DesktopUINode& parent = *path.back();
            parent.children.emplace_back();
            parent.children.back().role = listed ? button : group;
            path.push_back(&parent.children.back());
          }
          nodes += length;
          break;
        }
        default: {  // back up a few levels
          const std::size_t up = data.ConsumeIntegralInRange<std::size_t>(1, 8);
          path.resize(std::max<std::size_t>(1, path.size() > up ? path.size() - up : 1));
          break;
        }
      }
    }
  }
};

// Frees a tree without one destructor call per level, which a deep chain would overflow: every
// node is emptied after all the nodes below it, so no destructor finds children left to free.
void destroy(DesktopUINode& root) {
  std::vector<DesktopUINode*> order{&root};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (auto& child : order[i]->children) order.push_back(&child);
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->children.clear();
}

void checkText(const DesktopSnapshotResult& result, const DesktopElementRegistry& registry, bool focused) {
  require(result.elementCount >= 0);
  require(result.elementCount <= snapshot_rules::kMaxListedElements + (focused ? 1 : 0));
  for (auto it = registry.begin(); it != registry.end(); ++it) require(it.value() >= 0);
  if (result.text.isEmpty()) return;
  for (const QStringView line : QStringView(result.text).split(QLatin1Char('\n'))) {
    // No other line breaks survive into a line: each element is one line for every reader.
    for (QChar c : line) {
      const bool breaks = c == QLatin1Char('\r') || c.unicode() == 0x0085 || c.unicode() == 0x2028 || c.unicode() == 0x2029;
      if (breaks) print(QStringLiteral("line break in: ") + line.left(200).toString());
      require(!breaks);
    }
    qsizetype start = 0;
    while (start < line.size() && line[start] == QLatin1Char(' ')) ++start;
    const QStringView rest = line.mid(start);
    const bool known = rest.startsWith(u"[e") || rest.startsWith(u"[focused] [") || rest.startsWith(u"\u2026 (+") ||
                       rest.startsWith(u"\u2026 truncated (");
    if (!known) print(QStringLiteral("refused line: ") + line.left(200).toString());
    require(known);
  }
}

void runOne(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  Builder builder{data};
  const bool withFocus = data.ConsumeBool();
  std::optional<DesktopFocusedLine> focused;
  if (withFocus) {
    focused = DesktopFocusedLine{};
    builder.fill(focused->node);
    // The id is the executor's own ("e" and a number), never an application's text.
    focused->index = data.ConsumeIntegralInRange<int>(0, 1000);
    focused->id = QStringLiteral("e") + QString::number(focused->index + 1);  // as the executor names it
  }
  DesktopUINode root;
  builder.build(root);
  DesktopElementRegistry registry;
  const DesktopSnapshotResult result = DesktopSnapshotSerializer::serialize(root, registry, focused);
  print(result.text);
  checkText(result, registry, withFocus);
  destroy(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrin::fuzz::SmallStackRunner<kStackBytes>::run([&] { runOne(data, size); });
  return 0;
}
