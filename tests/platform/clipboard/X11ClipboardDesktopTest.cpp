// The X11 clipboard on the real X server: reading every target of another client's clipboard
// (large data in INCR chunks both ways), putting it back so that other clients (xclip among
// them) get the same bytes, noticing the fetch of a write, and an owner that never answers costing
// a bounded wait while the main thread goes on.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QTimer>

#include "platform/clipboard/X11Clipboard.h"
#include "support/EventLoop.h"
#include "support/TaskOutcome.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::runUntil;

QByteArray bigImage() {
  QByteArray bytes(600 * 1024, Qt::Uninitialized);  // more than one INCR chunk
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((static_cast<unsigned>(i) * 7919u) >> 3);
  return bytes;
}

ClipboardItem multiTargetItem() {
  return {{"UTF8_STRING", QByteArray("copied earlier"), {}, 8},
          {"text/html", QByteArray("<b>copied</b> earlier"), {}, 8},
          {"image/png", bigImage(), {}, 8}};
}

QByteArray xclipOut(const QString& target) {
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
  xclip.waitForFinished(5000);
  return xclip.readAllStandardOutput();
}

TEST(X11ClipboardDesktopTest, ReadsAnotherClientsTargetsAndPutsThemBack) {
  X11Clipboard other, ours, third;
  ASSERT_TRUE(other.connected() && ours.connected() && third.connected());
  const std::uint64_t copied = runTask(other.write({multiTargetItem()}));
  ASSERT_NE(copied, 0u);

  const std::vector<ClipboardItem> snapshot = runTask(ours.items({}));
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0], multiTargetItem());

  std::vector<ClipboardItem> text{plainTextClipboardItem("pasted words")};
  const std::uint64_t pasted = runTask(ours.write(text));
  ASSERT_NE(pasted, 0u);
  EXPECT_TRUE(ours.holds(pasted));
  runUntil([&] { return !other.holds(copied); }, 2s);
  EXPECT_FALSE(other.holds(copied));  // the other client was told it lost the clipboard
  EXPECT_EQ(runTask(third.plainText({})), std::optional<QString>("pasted words"));
  EXPECT_EQ(xclipOut("UTF8_STRING"), QByteArray("pasted words"));

  ASSERT_NE(runTask(ours.write(snapshot)), 0u);
  const std::vector<ClipboardItem> after = runTask(third.items({}));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], multiTargetItem());
  EXPECT_EQ(xclipOut("text/html"), QByteArray("<b>copied</b> earlier"));
  EXPECT_EQ(xclipOut("image/png"), bigImage());
  EXPECT_TRUE(xclipOut("TARGETS").split(QChar(10).toLatin1()).contains("image/png"));
}

TEST(X11ClipboardDesktopTest, AnEmptyWriteLeavesTheClipboardEmpty) {
  X11Clipboard ours, third;
  ASSERT_NE(runTask(ours.write({plainTextClipboardItem("something")})), 0u);
  ASSERT_NE(runTask(ours.write({})), 0u);
  EXPECT_TRUE(runTask(third.items({})).empty());
  EXPECT_EQ(runTask(third.plainText({})), std::nullopt);
}

// A clipboard manager reads the secret hint to decide whether to keep the item: that is no
// paste, and the text is still waited for.
TEST(X11ClipboardDesktopTest, ASecretsHintIsServedAndReadingItIsNoFetch) {
  X11Clipboard ours;
  const std::uint64_t write = runTask(ours.write({secretTextClipboardItem("hunter2")}));
  ASSERT_NE(write, 0u);
  EXPECT_EQ(xclipOut("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_FALSE(runTask(ours.waitUntilFetched(write, 300ms, {})));
  EXPECT_EQ(xclipOut("UTF8_STRING"), QByteArray("hunter2"));
  EXPECT_TRUE(runTask(ours.waitUntilFetched(write, 3000ms, {})));
}

TEST(X11ClipboardDesktopTest, AFetchIsNoticedAndAListOfTargetsIsNoFetch) {
  X11Clipboard ours, requester;
  const std::uint64_t write = runTask(ours.write({plainTextClipboardItem("fetch me")}));
  ASSERT_NE(write, 0u);
  // Only the list of targets: no fetch yet.
  EXPECT_FALSE(xclipOut("TARGETS").isEmpty());
  EXPECT_FALSE(runTask(ours.waitUntilFetched(write, 300ms, {})));
  // A slow requester: it asks half a second after the wait began.
  std::optional<QString> got;
  QTimer::singleShot(500ms, [&] { got = QString::fromUtf8(xclipOut("UTF8_STRING")); });
  EXPECT_TRUE(runTask(ours.waitUntilFetched(write, 3000ms, {})));
  runUntil([&] { return got.has_value(); }, 5s);
  EXPECT_EQ(got, std::optional<QString>("fetch me"));
  // A write nobody fetched, then someone else takes the clipboard: the wait ends at once with no.
  const std::uint64_t unfetched = runTask(ours.write({plainTextClipboardItem("never fetched")}));
  X11Clipboard other;
  runTask(other.write({plainTextClipboardItem("mine now")}));
  runUntil([&] { return !ours.holds(unfetched); }, 2s);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(runTask(ours.waitUntilFetched(unfetched, 3000ms, {})));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);
  // The write that was fetched stays fetched.
  EXPECT_TRUE(runTask(ours.waitUntilFetched(write, 3000ms, {})));
}

TEST(X11ClipboardDesktopTest, AnOwnerThatNeverAnswersCostsABoundedWaitOffTheMainThread) {
  // A client that takes the clipboard and then never reads its connection again.
  xcb_connection_t* dead = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(dead));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(dead)).data;
  const xcb_window_t window = xcb_generate_id(dead);
  xcb_create_window(dead, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_intern_atom_reply_t* clipboard =
      xcb_intern_atom_reply(dead, xcb_intern_atom(dead, 0, 9, "CLIPBOARD"), nullptr);
  xcb_set_selection_owner(dead, window, clipboard->atom, XCB_CURRENT_TIME);
  std::free(clipboard);
  xcb_flush(dead);
  std::free(xcb_get_input_focus_reply(dead, xcb_get_input_focus(dead), nullptr));

  X11Clipboard ours(X11Clipboard::Options{.requestLimit = 300ms, .readLimit = 1000ms});
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10ms);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(runTask(ours.items({})).empty());
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, 1500ms);
  EXPECT_GT(ticks, 15);  // the main thread kept running meanwhile
  // Writing still works: the clipboard is taken from the silent owner.
  const std::uint64_t write = runTask(ours.write({plainTextClipboardItem("taken")}));
  EXPECT_NE(write, 0u);
  EXPECT_EQ(xclipOut("UTF8_STRING"), QByteArray("taken"));
  xcb_disconnect(dead);
}

}  // namespace
}  // namespace kestrin
