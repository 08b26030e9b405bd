// The island's window layer on a real X server (the headless session: openbox, no compositor):
// clicks beside the input region reach the window below, placement keeps the island above a
// window the window manager raised, the keyboard is lent and given back, and the painted region
// cuts the window where no compositor blends it. Also draws the interface's gallery (palette,
// fonts, icons) and an island over a light window, saved as PNGs to look at.

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QCursor>
#include <QProcess>
#include <QToolTip>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdlib>

#include "platform/display/X11Compositor.h"
#include "support/EventLoop.h"
#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"
#include "ui/style/KestrinIcons.h"
#include "ui/island/KestrinIslandGeometry.h"
#include "ui/island/KestrinIslandWindow.h"
#include "ui/KestrinScreenProvider.h"
#include "ui/style/KestrinText.h"
#include "support/X11TestScreen.h"

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::connection;
using test::grabRoot;
using test::root;
using test::wait;
using test::xdotool;

void save(const QImage& image, const QString& name) { test::saveArtifact(image, QStringLiteral("ui-screenshots"), name); }
namespace G = IslandGeometry;







// The window's top-level ancestor below the root (the frame openbox put around a managed window).
xcb_window_t topLevelOf(xcb_window_t window) {
  xcb_connection_t* c = connection();
  for (;;) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree) return window;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root() || parent == XCB_NONE) return window;
    window = parent;
  }
}

// The position of the window among the root's children, bottom to top.
int stackIndex(xcb_window_t topLevel) {
  xcb_connection_t* c = connection();
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr);
  if (!tree) return -1;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  int index = -1;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    if (children[i] == topLevel) index = i;
  }
  std::free(tree);
  return index;
}

std::vector<QRect> shapeRectangles(xcb_window_t window, xcb_shape_kind_t kind) {
  xcb_connection_t* c = connection();
  std::vector<QRect> rects;
  auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr);
  if (!reply) return rects;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) rects.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
  std::free(reply);
  return rects;
}

xcb_window_t inputFocus() {
  xcb_connection_t* c = connection();
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
  std::free(reply);
  return focus;
}

// An ordinary managed window in one colour that counts the presses it gets, with a line edit.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QColor colour) : colour_(colour) {
    setWindowTitle(QStringLiteral("backdrop"));
    edit = new QLineEdit(this);
    edit->setGeometry(20, 150, 200, 30);
    resize(600, 300);
  }
  QLineEdit* edit;
  std::vector<QPoint> presses;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }
  void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->position().toPoint()); }

 private:
  QColor colour_;
};

// The island's content: a black rounded island strip and, when shown, the tray tab below it.
class IslandContent : public QWidget {
 public:
  explicit IslandContent(QWidget* parent) : QWidget(parent) {
    edit = new QLineEdit(this);
    edit->setGeometry(70, 2, 110, 20);
  }
  QLineEdit* edit;
  bool trayVisible = false;
  std::vector<QPoint> presses;

  QPainterPath shape() const {
    QPainterPath path;
    const QSizeF s = size();
    path.addRoundedRect(QRectF(26, 0, s.width() - 52, 24), 12, 12);
    if (trayVisible) path.addRoundedRect(QRectF(s.width() / 2 - 66, 20, 132, 40), 10, 10);
    return path;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(shape(), DS::Colors::islandSurface());
    p.setPen(DS::Colors::islandHairline());
    p.drawPath(shape());
  }
  void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->position().toPoint()); }
};

class IslandWindowDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backdrop = std::make_unique<Backdrop>(QColor(0xe8, 0xe4, 0xd8));
    backdrop->move(300, 200);
    backdrop->show();
    backdrop->activateWindow();
    ASSERT_TRUE(test::runUntil([&] { return backdrop->isActiveWindow() && backdrop->windowHandle()->isExposed(); }));
    wait(200ms);
    backdropFrame = QRect(backdrop->mapToGlobal(QPoint(0, 0)), backdrop->size());

    island = std::make_unique<KestrinIslandWindow>();
    content = new IslandContent(island.get());
  }

  void TearDown() override {
    island.reset();
    backdrop.reset();
    test::drainEvents();
  }

  // Places the collapsed island (250 x 64 view) with its top left at `at`.
  void placeIsland(QPoint at, bool trayVisible) {
    const QSizeF view(250, 64);
    content->trayVisible = trayVisible;
    content->setGeometry(0, 0, 250, 64);
    island->setInputRegion(G::collapsedClickRegion(view, trayVisible));
    island->setPaintedRegion(KestrinIslandWindow::regionOf(content->shape()));
    island->place(QRect(at, QSize(250, 64)));
    content->update();
  }

  std::unique_ptr<Backdrop> backdrop;
  QRect backdropFrame;
  std::unique_ptr<KestrinIslandWindow> island;
  IslandContent* content = nullptr;
};

TEST_F(IslandWindowDesktopTest, AClickBesideTheInputRegionReachesTheWindowBelow) {
  const QPoint at = backdropFrame.topLeft() + QPoint(50, 20);
  placeIsland(at, /*trayVisible=*/false);
  ASSERT_TRUE(test::runUntil([&] { return island->windowHandle()->isExposed(); }));
  wait(200ms);
  const xcb_window_t w = static_cast<xcb_window_t>(island->winId());
  // The input shape is the island strip alone; the window is still 64 high.
  EXPECT_EQ(shapeRectangles(w, XCB_SHAPE_SK_INPUT), std::vector<QRect>{QRect(0, 0, 250, 24)});

  // 40 below the island's top, inside the island's window but outside its input region.
  clickAt(at + QPoint(60, 40));
  ASSERT_TRUE(test::runUntil([&] { return !backdrop->presses.empty(); }, 3s));
  EXPECT_EQ(backdrop->presses.back(), QPoint(110, 60));
  EXPECT_TRUE(content->presses.empty());

  // On the island strip: the island takes it.
  clickAt(at + QPoint(40, 10));
  ASSERT_TRUE(test::runUntil([&] { return !content->presses.empty(); }, 3s));
  EXPECT_EQ(backdrop->presses.size(), 1u);

  // With the tray shown, the tab below the centre takes clicks and its sides still pass them.
  placeIsland(at, /*trayVisible=*/true);
  wait(100ms);
  clickAt(at + QPoint(125 + 60, 34));
  ASSERT_TRUE(test::runUntil([&] { return content->presses.size() == 2; }, 3s));
  clickAt(at + QPoint(125 - 70, 34));
  ASSERT_TRUE(test::runUntil([&] { return backdrop->presses.size() == 2; }, 3s));
  EXPECT_EQ(content->presses.size(), 2u);
}

TEST_F(IslandWindowDesktopTest, PlacementKeepsTheIslandAboveAWindowRaisedLater) {
  const QPoint at = backdropFrame.topLeft() + QPoint(50, 20);
  placeIsland(at, false);
  ASSERT_TRUE(test::runUntil([&] { return island->windowHandle()->isExposed(); }));
  const xcb_window_t islandWindow = static_cast<xcb_window_t>(island->winId());
  EXPECT_GT(stackIndex(islandWindow), stackIndex(topLevelOf(static_cast<xcb_window_t>(backdrop->winId()))));

  // A managed window activated over it stays below: openbox stacks its windows under
  // override-redirect ones.
  Backdrop other(QColor(0x30, 0x90, 0xd0));
  other.move(backdropFrame.topLeft());
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::runUntil([&] { return other.isActiveWindow(); }));
  wait(200ms);
  EXPECT_GT(stackIndex(islandWindow), stackIndex(topLevelOf(static_cast<xcb_window_t>(other.winId()))));

  // Another floating window mapped later covers it (as a menu or another program's panel does).
  QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
  cover.setAutoFillBackground(true);
  QPalette p = cover.palette();
  p.setColor(QPalette::Window, QColor(0x30, 0x90, 0xd0));
  cover.setPalette(p);
  cover.setGeometry(QRect(at, QSize(250, 64)));
  cover.show();
  ASSERT_TRUE(test::runUntil([&] { return cover.windowHandle()->isExposed(); }));
  wait(200ms);
  const xcb_window_t coverWindow = static_cast<xcb_window_t>(cover.winId());
  ASSERT_LT(stackIndex(islandWindow), stackIndex(coverWindow));
  EXPECT_EQ(grabRoot(QRect(at + QPoint(40, 12), QSize(1, 1))).pixelColor(0, 0), QColor(0x30, 0x90, 0xd0));

  // The next placement puts the island back on top, and it is what the screen shows.
  placeIsland(at, false);
  wait(200ms);
  EXPECT_GT(stackIndex(islandWindow), stackIndex(coverWindow));
  EXPECT_EQ(grabRoot(QRect(at + QPoint(40, 12), QSize(1, 1))).pixelColor(0, 0), DS::Colors::islandSurface());
  // Where the island is cut away, the cover shows.
  EXPECT_EQ(grabRoot(QRect(at + QPoint(125, 40), QSize(1, 1))).pixelColor(0, 0), QColor(0x30, 0x90, 0xd0));
}

TEST_F(IslandWindowDesktopTest, TheKeyboardIsLentToTheIslandAndGivenBack) {
  backdrop->edit->setFocus();
  ASSERT_TRUE(test::runUntil([&] { return backdrop->edit->hasFocus(); }));
  const xcb_window_t backdropFocus = inputFocus();
  const QPoint at = backdropFrame.topLeft() + QPoint(50, 20);
  placeIsland(at, false);
  ASSERT_TRUE(test::runUntil([&] { return island->windowHandle()->isExposed(); }));
  // Showing and placing it took nothing.
  wait(100ms);
  EXPECT_EQ(inputFocus(), backdropFocus);
  EXPECT_TRUE(backdrop->isActiveWindow());

  island->beginKeyboardFocus();
  content->edit->setFocus();
  ASSERT_TRUE(test::runUntil([&] { return island->isActiveWindow(); }));
  EXPECT_EQ(inputFocus(), static_cast<xcb_window_t>(island->winId()));
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("abc")});
  ASSERT_TRUE(test::runUntil([&] { return content->edit->text() == QStringLiteral("abc"); }, 3s)) << content->edit->text().toStdString();

  island->endKeyboardFocus();
  ASSERT_TRUE(test::runUntil([&] { return backdrop->isActiveWindow(); }));
  EXPECT_EQ(inputFocus(), backdropFocus);
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("xyz")});
  ASSERT_TRUE(test::runUntil([&] { return backdrop->edit->text() == QStringLiteral("xyz"); }, 3s)) << backdrop->edit->text().toStdString();
  EXPECT_EQ(content->edit->text(), QStringLiteral("abc"));
}

TEST_F(IslandWindowDesktopTest, FocusGoesNowhereWhenTheWindowThatHadItIsGone) {
  const QPoint at = backdropFrame.topLeft() + QPoint(50, 20);
  placeIsland(at, false);
  ASSERT_TRUE(test::runUntil([&] { return island->windowHandle()->isExposed(); }));
  island->beginKeyboardFocus();
  ASSERT_TRUE(test::runUntil([&] { return island->isActiveWindow(); }));
  backdrop.reset();
  wait(200ms);
  island->endKeyboardFocus();
  ASSERT_TRUE(test::runUntil([&] { return !island->isActiveWindow(); }));
  EXPECT_NE(inputFocus(), static_cast<xcb_window_t>(island->winId()));
}

// No compositor in the session: the window is cut to its painted region. Once a compositor owns
// the screen's selection, the next placement leaves the window whole (it blends translucency).
TEST_F(IslandWindowDesktopTest, PaintedRegionCutsTheWindowOnlyWithoutACompositor) {
  const QPoint at = backdropFrame.topLeft() + QPoint(50, 20);
  placeIsland(at, true);
  ASSERT_TRUE(test::runUntil([&] { return island->windowHandle()->isExposed(); }));
  wait(200ms);
  const xcb_window_t w = static_cast<xcb_window_t>(island->winId());
  EXPECT_FALSE(island->compositorRunning());
  const auto cut = shapeRectangles(w, XCB_SHAPE_SK_BOUNDING);
  EXPECT_GT(cut.size(), 2u);
  // Beside the tray tab the backdrop shows, not black.
  const QImage shown = grabRoot(QRect(at, QSize(250, 64)));
  save(shown, QStringLiteral("island-over-window.png"));
  EXPECT_EQ(shown.pixelColor(10, 50), QColor(0xe8, 0xe4, 0xd8));
  EXPECT_EQ(shown.pixelColor(40, 12), DS::Colors::islandSurface());
  EXPECT_EQ(shown.pixelColor(125, 45), DS::Colors::islandSurface());
  // Where the strip and the tray meet (both subpaths cover it), nothing is cut.
  EXPECT_EQ(shown.pixelColor(70, 22), DS::Colors::islandSurface());

  // A stand-in compositor: another client takes _NET_WM_CM_S<screen>.
  int screen = 0;
  xcb_connection_t* other = xcb_connect(nullptr, &screen);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  const xcb_window_t owner = xcb_generate_id(other);
  xcb_create_window(other, XCB_COPY_FROM_PARENT, owner, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  auto* atom = xcb_intern_atom_reply(other, xcb_intern_atom(other, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(other, owner, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  placeIsland(at, true);
  EXPECT_TRUE(island->compositorRunning());
  EXPECT_EQ(shapeRectangles(w, XCB_SHAPE_SK_BOUNDING), std::vector<QRect>{QRect(0, 0, 250, 64)});

  xcb_disconnect(other);  // the compositor goes away: the cut comes back
  wait(100ms);
  placeIsland(at, true);
  EXPECT_FALSE(island->compositorRunning());
  EXPECT_GT(shapeRectangles(w, XCB_SHAPE_SK_BOUNDING).size(), 2u);
}

// The session's two monitors through QScreen: the island goes to the top centre of the one under
// the pointer, at its no-notch size.
TEST(KestrinQtScreenProviderTest, TheIslandGoesToTheScreenUnderThePointer) {
  KestrinQtScreenProvider provider;
  const std::vector<KestrinScreenInfo> screens = provider.screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, QRectF(0, 0, 1920, 1080));  // the primary one first
  EXPECT_EQ(screens[1].frame, QRectF(1920, 0, 1280, 1024));
  for (const KestrinScreenInfo& s : screens) {
    EXPECT_EQ(s.safeAreaTop, 0);
    EXPECT_FALSE(s.auxiliaryTopLeftArea);
  }
  struct Case {
    QPoint pointer;
    QRectF collapsed;
  } cases[] = {{{2500, 500}, {2435, 0, 250, 24}}, {{300, 900}, {835, 0, 250, 24}}};
  for (const Case& c : cases) {
    xdotool({QStringLiteral("mousemove"), QString::number(c.pointer.x()), QString::number(c.pointer.y())});
    ASSERT_TRUE(test::runUntil([&] { return QCursor::pos() == c.pointer; }, 3s));
    const auto screen = provider.screenContainingPointer();
    ASSERT_TRUE(screen);
    const QSizeF size = G::currentWindowSize(*screen, false, KestrinRunStatus::idle(), std::nullopt);
    EXPECT_EQ(G::collapsedIslandFrame(screen->frame, size), c.collapsed);
  }
}

TEST(X11CompositorTest, TheScreenNumberOfTheDisplay) {
  const QByteArray saved = qgetenv("DISPLAY");
  const std::pair<const char*, int> cases[] = {{":1", 0}, {":1.2", 2}, {"host:10.1", 1}, {"[::1]:3.4", 4},
                                               {":1.", 0},  {":1.x", 0}, {"", 0}};
  for (const auto& [display, screen] : cases) {
    qputenv("DISPLAY", display);
    EXPECT_EQ(X11Compositor::defaultScreenNumber(), screen) << display;
  }
  qputenv("DISPLAY", saved);
  EXPECT_FALSE(X11Compositor::running(nullptr, 0));
}

// The interface's palette, fonts and icons in one window, saved to look at.
TEST(UiGalleryDesktopTest, Gallery) {
  QWidget gallery(nullptr, Qt::Window);
  gallery.setWindowTitle(QStringLiteral("gallery"));
  gallery.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&gallery);
  grid->setSpacing(6);
  int row = 0;
  struct Swatch {
    const char* name;
    const QColor& colour;
  };
  namespace C = DS::Colors;
  namespace S = DS::SystemColors;
  const Swatch swatches[] = {{"surface2", C::surface2()},     {"surface3", C::surface3()},
                             {"borderSubtle", C::borderSubtle()}, {"textPrimary", C::textPrimary()},
                             {"textSecondary", C::textSecondary()}, {"textTertiary", C::textTertiary()},
                             {"accent", C::accent()},         {"success", C::success()},
                             {"warning", C::warning()},       {"warningText", C::warningText()},
                             {"overlayCursorBlue", C::overlayCursorBlue()}, {"islandSurface", C::islandSurface()},
                             {"islandRaised", C::islandRaised()}, {"islandUserBubble", C::islandUserBubble()},
                             {"orange", S::orange()},         {"red", S::red()}};
  for (int i = 0; i < int(std::size(swatches)); ++i) {
    auto* label = new QLabel;
    setPlainLabelText(label, QString::fromUtf8(swatches[i].name));
    label->setFont(kestrinFont(11, KestrinFontWeight::medium));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(110, 36);
    const QColor fg = swatches[i].colour.lightness() > 140 ? QColor(Qt::black) : C::textPrimary();
    label->setStyleSheet(QStringLiteral("background:%1;color:%2;border:1px solid %3")
                             .arg(swatches[i].colour.name(), fg.name(), C::borderSubtle().name()));
    grid->addWidget(label, row + i / 8, i % 8);
  }
  row += 2;
  const std::pair<KestrinFontWeight, const char*> weights[] = {{KestrinFontWeight::light, "Light"},
                                                                {KestrinFontWeight::regular, "Regular"},
                                                                {KestrinFontWeight::medium, "Medium"},
                                                                {KestrinFontWeight::semibold, "SemiBold"}};
  for (const auto& [weight, name] : weights) {
    auto* label = new QLabel;
    setPlainLabelText(label, QStringLiteral("%1 17 px — Ask Kestrin <b>anything</b>").arg(QString::fromUtf8(name)));
    label->setFont(kestrinFont(17, weight));
    grid->addWidget(label, row++, 0, 1, 8);
  }
  const QColor tiers[] = {S::labelPrimary(), S::labelSecondary(), S::labelTertiary()};
  for (const QColor& tier : tiers) {
    auto* label = new QLabel(QStringLiteral("Label hierarchy 13 px"));
    label->setFont(kestrinFont(13));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, tier);
    label->setPalette(p);
    grid->addWidget(label, row++, 0, 1, 4);
  }
  const QStringList names = kestrinIconNames();
  QLabel* firstIcon = nullptr;
  for (int i = 0; i < names.size(); ++i) {
    auto* icon = new QLabel;
    if (!firstIcon) firstIcon = icon;
    icon->setPixmap(kestrinIconPixmap(names[i], i % 3 == 0 ? C::textPrimary() : i % 3 == 1 ? C::textSecondary() : S::orange(), 24));
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    setPlainToolTip(icon, names[i]);
    grid->addWidget(icon, row + i / 8, i % 8, Qt::AlignCenter);
  }
  gallery.move(40, 60);
  gallery.show();
  ASSERT_TRUE(test::runUntil([&] { return gallery.windowHandle()->isExposed(); }));
  wait(400ms);
  const QRect frame(gallery.mapToGlobal(QPoint(0, 0)), gallery.size());
  const QImage shown = grabRoot(frame);
  save(shown, QStringLiteral("gallery.png"));
  // The dark window background fills the corner.
  EXPECT_EQ(shown.pixelColor(2, 2), S::windowBackground());

  // A tooltip shows at once when the pointer rests on a control, with the text as it stands.
  setPlainToolTip(firstIcon, QStringLiteral("<b>not bold</b> & plain"));
  const QPoint centre = firstIcon->mapToGlobal(firstIcon->rect().center());
  xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + 3), QString::number(centre.y())});
  QElapsedTimer timer;
  timer.start();
  xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
  ASSERT_TRUE(test::runUntil([] { return QToolTip::isVisible(); }, 3s));
  EXPECT_LT(timer.elapsed(), 500);  // the platform's usual delay is 700 ms
  EXPECT_EQ(QToolTip::text(), escapedToolTip(QStringLiteral("<b>not bold</b> & plain")));
  wait(100ms);
  const QRect tipArea(centre + QPoint(-20, 0), QSize(300, 60));
  save(grabRoot(tipArea.intersected(QRect(0, 0, 1920, 1080))), QStringLiteral("tooltip.png"));
}

}  // namespace
}  // namespace kestrin
