#include "platform/display/X11ScreenGrabConnection.h"

#include "platform/display/X11OverlayWindow.h"
#include "platform/display/X11OwnWindowShapes.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QRegion>
#include <map>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace kestrin {

namespace {

using Clock = std::chrono::steady_clock;

// A failed read: its text goes to the caller unchanged.
struct XFailure {
  QString text;
  bool noDisplay = false;
};

template <class T>
struct Freed {
  T* p = nullptr;
  explicit Freed(T* v = nullptr) : p(v) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

QRect toQRect(const xcb_rectangle_t& r) { return QRect(r.x, r.y, r.width, r.height); }

// One of this process's top-level windows that stands over the grabbed area.
struct HiddenWindow {
  xcb_window_t window = 0;
  bool wasShaped = false;
  std::vector<xcb_rectangle_t> shape;  // the bounding shape to put back, relative to the window
  uint8_t ordering = XCB_SHAPE_SO_SET;
};

// A viewable child of the root window, with what the hiding needs to know of it.
struct TopLevel {
  xcb_window_t window = 0;
  QRect outer;  // screen rectangle, border included
  int border = 0;
  bool own = false;
};

}  // namespace

struct X11ScreenGrabConnection::Impl {
  int wakeFd = -1;
  ScreenGrabSettle settle;
  std::chrono::milliseconds replyTimeout;
  xcb_connection_t* c = nullptr;
  QByteArray display;
  xcb_screen_t* screen = nullptr;
  bool hasRandr15 = false, hasShape = false, hasDamage = false, hasRes = false;
  uint8_t damageEventBase = 0;
  xcb_atom_t clientListAtom = 0;
  std::chrono::microseconds lastSettle{0};
  bool poisoned = false;

  ~Impl() { disconnect(); }

  void disconnect() {
    if (c) xcb_disconnect(c);
    c = nullptr;
    poisoned = false;
    screen = nullptr;
    display.clear();
  }

  // Waits for the answer to one request, without xcb's blocking wait, so that a stop or a server
  // that hangs ends the wait. Throws XFailure; a wait that ends early poisons the connection: it
  // is closed once the hidden windows were put back, so a late answer is never taken for the
  // answer to a later request.
  void* waitReply(unsigned sequence, bool errorIsFailure = true) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const auto deadline = Clock::now() + replyTimeout;
    xcb_flush(c);
    while (!xcb_poll_for_reply(c, sequence, &reply, &error)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        poisoned = true;
        throw XFailure{QStringLiteral("The X server did not answer in time.")};
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (wakeFd >= 0 && fds[1].revents)) {
        poisoned = true;
        throw XFailure{QStringLiteral("The read of the X display was stopped.")};
      }
    }
    if (error) {
      const int code = error->error_code;
      std::free(error);
      std::free(reply);
      if (!errorIsFailure) return nullptr;
      throw XFailure{QStringLiteral("The X server refused to read the screen (error %1).").arg(code)};
    }
    if (!reply) {
      poisoned = true;
      throw XFailure{QStringLiteral("The connection to the X display was lost.")};
    }
    return reply;
  }

  template <class R>
  R* wait(unsigned sequence, bool errorIsFailure = true) {
    return static_cast<R*>(waitReply(sequence, errorIsFailure));
  }

  // The connection to put hidden windows back through: this one while it works, else a new one,
  // so a broken read never leaves a window invisible. None when the display cannot be reached.
  xcb_connection_t* connectionForPutBack() {
    if (c && !xcb_connection_has_error(c)) return c;
    try {
      ensureConnected();
    } catch (const XFailure&) {
      return nullptr;
    }
    return c;
  }

  // Waits until the server has carried out every request sent so far (bounded like any answer).
  void sync() {
    try {
      std::free(wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence));
    } catch (const XFailure&) {
      // The requests are sent; a stop or a slow server only means we do not wait for them.
    }
  }

  void ensureConnected() {
    const QByteArray wanted = qgetenv("DISPLAY");
    if (c && (xcb_connection_has_error(c) || wanted != display)) disconnect();
    if (c) return;
    if (wanted.isEmpty()) throw XFailure{QStringLiteral("No X display is set (DISPLAY is empty)."), true};
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(wanted.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
      if (connection) xcb_disconnect(connection);
      throw XFailure{QStringLiteral("Could not connect to the X display %1.").arg(QString::fromLocal8Bit(wanted)), true};
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(connection);
      throw XFailure{QStringLiteral("The X display has no screen."), true};
    }
    c = connection;
    display = wanted;
    screen = it.data;
    hasRandr15 = hasShape = hasDamage = hasRes = false;

    // Every extension is asked at once; each answer is waited for in turn.
    const auto* randrData = xcb_get_extension_data(c, &xcb_randr_id);
    const auto* shapeData = xcb_get_extension_data(c, &xcb_shape_id);
    const auto* damageData = xcb_get_extension_data(c, &xcb_damage_id);
    const auto* resData = xcb_get_extension_data(c, &xcb_res_id);
    const char* clientList = "_NET_CLIENT_LIST";
    const auto atomCookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(clientList)), clientList);
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_damage_query_version_cookie_t damageCookie{};
    xcb_res_query_version_cookie_t resCookie{};
    if (randrData && randrData->present) randrCookie = xcb_randr_query_version(c, 1, 5);
    if (damageData && damageData->present) damageCookie = xcb_damage_query_version(c, 1, 1);
    if (resData && resData->present) resCookie = xcb_res_query_version(c, 1, 2);
    hasShape = shapeData && shapeData->present;
    if (randrCookie.sequence) {
      Freed r(wait<xcb_randr_query_version_reply_t>(randrCookie.sequence, false));
      hasRandr15 = r && (r->major_version > 1 || r->minor_version >= 5);
    }
    if (damageCookie.sequence) {
      Freed r(wait<xcb_damage_query_version_reply_t>(damageCookie.sequence, false));
      hasDamage = static_cast<bool>(r);
      damageEventBase = damageData->first_event;
    }
    if (resCookie.sequence) {
      Freed r(wait<xcb_res_query_version_reply_t>(resCookie.sequence, false));
      hasRes = r && (r->server_major > 1 || (r->server_major == 1 && r->server_minor >= 2));
    }
    Freed atom(wait<xcb_intern_atom_reply_t>(atomCookie.sequence, false));
    clientListAtom = atom ? atom->atom : 0;
  }

  QRect screenRect() const { return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels); }

  std::vector<DisplayMonitor> monitors() {
    std::vector<DisplayMonitor> out;
    if (hasRandr15) {
      Freed reply(wait<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c, screen->root, 1).sequence, false));
      if (reply) {
        std::vector<xcb_get_atom_name_cookie_t> names;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.p); it.rem; xcb_randr_monitor_info_next(&it)) {
          const auto* m = it.data;
          if (m->width == 0 || m->height == 0) continue;
          out.push_back({QString(), QRect(m->x, m->y, m->width, m->height), m->primary != 0});
          names.push_back(xcb_get_atom_name(c, m->name));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
          Freed name(wait<xcb_get_atom_name_reply_t>(names[i].sequence, false));
          if (name) out[i].name = QString::fromUtf8(xcb_get_atom_name_name(name.p), xcb_get_atom_name_name_length(name.p));
        }
      }
    }
    // Without RandR monitors the whole X screen is the one display.
    if (out.empty()) out.push_back({QStringLiteral("screen"), screenRect(), true});
    return out;
  }

  std::optional<QPoint> pointer() {
    Freed reply(wait<xcb_query_pointer_reply_t>(xcb_query_pointer(c, screen->root).sequence));
    if (!reply->same_screen) return std::nullopt;
    return QPoint(reply->root_x, reply->root_y);
  }

  // The client ids (resource bases) of this process's connections, known through the X resource
  // extension: the server knows the real process behind each connection.
  std::set<uint32_t> ownClientBases() {
    std::set<uint32_t> bases;
    if (!hasRes) return bases;
    xcb_res_client_id_spec_t spec{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Freed reply(wait<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids(c, 1, &spec).sequence, false));
    if (!reply) return bases;
    const auto ownPid = static_cast<uint32_t>(getpid());
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.p); it.rem; xcb_res_client_id_value_next(&it)) {
      if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
      if (*xcb_res_client_id_value_value(it.data) == ownPid) bases.insert(it.data->spec.client);
    }
    return bases;
  }

  // The viewable children of the root window, bottom to top, each marked when it is one of this
  // process's windows or a window manager's frame around one.
  std::vector<TopLevel> topLevels() {
    Freed tree(wait<xcb_query_tree_reply_t>(xcb_query_tree(c, screen->root).sequence));
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    const int count = xcb_query_tree_children_length(tree.p);
    std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
    std::vector<xcb_get_geometry_cookie_t> geometries(count);
    for (int i = 0; i < count; ++i) {
      attributes[i] = xcb_get_window_attributes(c, children[i]);
      geometries[i] = xcb_get_geometry(c, children[i]);
    }
    std::vector<TopLevel> out;
    for (int i = 0; i < count; ++i) {
      // A window may go away between the list and these reads: it is then skipped.
      Freed a(wait<xcb_get_window_attributes_reply_t>(attributes[i].sequence, false));
      Freed g(wait<xcb_get_geometry_reply_t>(geometries[i].sequence, false));
      if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
      out.push_back({children[i], QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width),
                     g->border_width, false});
    }

    const std::set<uint32_t> bases = ownClientBases();
    const uint32_t idMask = xcb_get_setup(c)->resource_id_mask;
    const auto isOwn = [&](uint32_t xid) { return bases.count(xid & ~idMask) > 0; };
    std::set<xcb_window_t> own;
    for (const auto& t : out)
      if (isOwn(t.window)) own.insert(t.window);
    // A managed window sits inside its window manager's frame: the frame, with its title, is what
    // stands on the screen, so the frame is the window to hide.
    if (clientListAtom && !bases.empty()) {
      Freed list(wait<xcb_get_property_reply_t>(
          xcb_get_property(c, 0, screen->root, clientListAtom, XCB_ATOM_WINDOW, 0, 4096).sequence, false));
      if (list && list->format == 32) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.p));
        const int n = xcb_get_property_value_length(list.p) / 4;
        for (int i = 0; i < n; ++i) {
          if (!isOwn(windows[i])) continue;
          xcb_window_t w = windows[i];
          for (int depth = 0; depth < 8 && w; ++depth) {
            Freed up(wait<xcb_query_tree_reply_t>(xcb_query_tree(c, w).sequence, false));
            if (!up) break;
            if (up->parent == screen->root) {
              own.insert(w);
              break;
            }
            w = up->parent;
          }
        }
      }
    }
    for (auto& t : out) t.own = own.count(t.window) > 0;
    return out;
  }

  // The window's bounding shape in screen coordinates, and the shape itself to put back.
  QRegion boundingRegion(const TopLevel& t, HiddenWindow* keep) {
    QRegion region(t.outer);
    if (!hasShape) return region;
    Freed extents(wait<xcb_shape_query_extents_reply_t>(xcb_shape_query_extents(c, t.window).sequence, false));
    if (!extents || !extents->bounding_shaped) return region;
    Freed rects(wait<xcb_shape_get_rectangles_reply_t>(
        xcb_shape_get_rectangles(c, t.window, XCB_SHAPE_SK_BOUNDING).sequence, false));
    if (!rects) return region;
    const auto* r = xcb_shape_get_rectangles_rectangles(rects.p);
    const int n = xcb_shape_get_rectangles_rectangles_length(rects.p);
    // Shape rectangles are relative to the window's origin inside its border.
    const QPoint origin = t.outer.topLeft() + QPoint(t.border, t.border);
    QRegion shaped;
    for (int i = 0; i < n; ++i) shaped += toQRect(r[i]).translated(origin);
    if (keep) {
      keep->wasShaped = true;
      keep->shape.assign(r, r + n);
      keep->ordering = rects->ordering;
    }
    return shaped & region;
  }

  void hide(const HiddenWindow& w) {
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w.window, 0, 0, 0, nullptr);
  }

  void restore(const HiddenWindow& w) {
    if (w.wasShaped) {
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, w.ordering, w.window, 0, 0,
                           static_cast<uint32_t>(w.shape.size()), w.shape.data());
    } else {
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, w.window, 0, 0, XCB_NONE);
    }
  }

  // Waits until the uncovered region was repainted and stayed quiet, or the limit passed. Gives
  // the part of uncovered that was repainted.
  QRegion waitForRepaint(const QRegion& uncovered, xcb_damage_damage_t damage) {
    QRegion repainted;
    const auto start = Clock::now();
    auto lastDamage = start;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == damageEventBase + XCB_DAMAGE_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
          const QRegion hit = uncovered & toQRect(notify->area);
          if (notify->damage != damage) {
            std::free(event);
            continue;
          }
          if (!hit.isEmpty()) {
            repainted += hit;
            lastDamage = Clock::now();
          }
        }
        std::free(event);
      }
      if (xcb_connection_has_error(c)) throw XFailure{QStringLiteral("The connection to the X display was lost.")};
      const auto now = Clock::now();
      const bool covered = (uncovered - repainted).isEmpty();
      if (covered && now - lastDamage >= settle.quiet) break;
      if (now - start >= settle.limit) break;
      const auto until = std::min(start + settle.limit, covered ? lastDamage + settle.quiet : start + settle.limit);
      const auto left = std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) break;
      if (wakeFd >= 0 && fds[1].revents) throw XFailure{QStringLiteral("The read of the X display was stopped.")};
    }
    return repainted;
  }

  QImage toImage(const xcb_get_image_reply_t* reply, QSize size) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    int bpp = 0, pad = 32;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      if (it.data->depth == reply->depth) {
        bpp = it.data->bits_per_pixel;
        pad = it.data->scanline_pad;
      }
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == reply->visual) visual = v.data;
    const bool rgb888 = bpp == 32 && visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                        visual->blue_mask == 0xff;
    const bool rgb565 = bpp == 16 && visual && visual->red_mask == 0xf800 && visual->green_mask == 0x7e0 &&
                        visual->blue_mask == 0x1f;
    if (!rgb888 && !rgb565)
      throw XFailure{QStringLiteral("The screen's pixel format (depth %1) is not supported.").arg(reply->depth)};
    const int stride = ((size.width() * bpp + pad - 1) / pad) * pad / 8;
    const uint8_t* data = xcb_get_image_data(reply);
    if (xcb_get_image_data_length(reply) < stride * size.height())
      throw XFailure{QStringLiteral("The X server sent a short screen image.")};
    const bool swap = setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
      const uint8_t* src = data + static_cast<std::ptrdiff_t>(y) * stride;
      auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
      if (rgb888 && !swap) {
        std::memcpy(dst, src, static_cast<std::size_t>(size.width()) * 4);
        // The server leaves the top byte undefined; the image's format wants it opaque.
        for (int x = 0; x < size.width(); ++x) dst[x] |= 0xff000000u;
        continue;
      }
      for (int x = 0; x < size.width(); ++x) {
        uint32_t p;
        if (rgb888) {
          std::memcpy(&p, src + 4 * x, 4);
          p = __builtin_bswap32(p);
        } else {
          uint16_t q;
          std::memcpy(&q, src + 2 * x, 2);
          if (swap) q = static_cast<uint16_t>(__builtin_bswap16(q));
          const uint32_t r = (q >> 11) & 0x1f, g = (q >> 5) & 0x3f, b = q & 0x1f;
          p = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
        dst[x] = 0xff000000u | (p & 0xffffffu);
      }
    }
    return image;
  }

  ScreenGrab grab(QRect wanted) {
    ScreenGrab result;
    const QRect area = wanted & screenRect();
    if (area.isEmpty()) throw XFailure{QStringLiteral("The area to capture lies outside the screen.")};

    // The own windows over the area and the part of it they uncover: what they show, less what
    // other windows above them hide anyway.
    std::vector<HiddenWindow> hidden;
    QRegion uncovered;
    xcb_damage_damage_t damage = 0;
    struct Restore {
      Impl* d;
      std::vector<HiddenWindow>* windows;
      xcb_damage_damage_t* damage;
      bool holding;
      bool done = false;
      void run() {
        if (done) return;
        done = true;
        const auto putBack = [this](const std::map<std::uint32_t, X11OwnWindowShapes::Shape>& held) {
          xcb_connection_t* const before = d->c;
          xcb_connection_t* c = d->connectionForPutBack();
          if (!c) return;
          // A window that asked for a new shape meanwhile gets that one, not the one saved
          // before it was hidden; so does one that was not hidden at all.
          for (const auto& w : *windows)
            if (!held.count(w.window)) d->restore(w);
          for (const auto& [window, shape] : held) X11OverlayWindow::sendBoundingShape(c, window, shape);
          if (*damage && c == before) xcb_damage_destroy(c, *damage);
          // Carried out before the grab returns: a connection closed right after must not lose it,
          // and a setter sending after this must come later.
          d->sync();
        };
        if (holding) X11OwnWindowShapes::instance().endGrab(putBack);
        else putBack({});
      }
      ~Restore() { run(); }
    };
    // From before the shapes are read until they are back, this process's own reshapes wait for
    // the grab.
    Restore putBack{this, &hidden, &damage, X11OwnWindowShapes::instance().beginGrab()};
    const std::vector<TopLevel> tops = topLevels();
    for (std::size_t i = 0; i < tops.size(); ++i) {
      if (!tops[i].own || !tops[i].outer.intersects(area)) continue;
      HiddenWindow h;
      h.window = tops[i].window;
      QRegion visible = boundingRegion(tops[i], &h) & area;
      for (std::size_t j = i + 1; j < tops.size() && !visible.isEmpty(); ++j)
        if (!tops[j].own && tops[j].outer.intersects(visible.boundingRect())) visible -= boundingRegion(tops[j], nullptr);
      hidden.push_back(std::move(h));
      uncovered += visible;
    }
    // Without Shape nothing can be hidden: what the own windows show is blacked out instead.
    const bool canHide = hasShape;
    if (!canHide) hidden.clear();

    const auto settleStart = Clock::now();
    QRegion repainted = canHide ? uncovered : QRegion();
    if (!hidden.empty()) {
      if (hasDamage) {
        damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // A new damage object first reports its whole drawable: a round trip brings that report
        // in, and it is dropped with every other event queued so far (reports of earlier grabs).
        std::free(wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence));
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) std::free(event);
      }
      for (const auto& w : hidden) hide(w);
      xcb_flush(c);
      if (!uncovered.isEmpty()) {
        if (hasDamage) {
          repainted = waitForRepaint(uncovered, damage);
        } else {
          // Without Damage nothing says when the screen has settled: give it the whole limit.
          usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(settle.limit).count()));
        }
      }
    }
    lastSettle = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - settleStart);
    result.hiddenWindows = static_cast<int>(hidden.size());

    const auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                                      static_cast<uint16_t>(area.height()), ~0u);
    Freed reply(wait<xcb_get_image_reply_t>(cookie.sequence));
    putBack.run();  // the pixels are in: the own windows come back at once
    QImage image = toImage(reply.p, area.size());

    // Whatever of an own window nothing repainted in time is still on the screen: black it out.
    const QRegion stale = (uncovered - repainted).translated(-area.topLeft());
    for (const QRect& r : stale) {
      for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::fill(line + r.left(), line + r.left() + r.width(), 0xff000000u);
      }
      result.blackedOutPixels += r.width() * r.height();
    }
    result.image = std::move(image);
    return result;
  }

  void endRead() {
    if (poisoned) disconnect();
    if (!c) return;
    // Nothing else asks for events, but the server sends some to every client; dropped here so
    // they do not pile up over a long life.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) std::free(event);
  }
};

X11ScreenGrabConnection::X11ScreenGrabConnection(int wakeFd, ScreenGrabSettle settle, std::chrono::milliseconds replyTimeout)
    : d(std::make_unique<Impl>()) {
  d->wakeFd = wakeFd;
  d->settle = settle;
  d->replyTimeout = replyTimeout;
}

X11ScreenGrabConnection::~X11ScreenGrabConnection() = default;

ScreenLayout X11ScreenGrabConnection::readLayout() {
  ScreenLayout layout;
  try {
    d->ensureConnected();
    layout.monitors = d->monitors();
    layout.pointer = d->pointer();
  } catch (const XFailure& failure) {
    layout.monitors.clear();
    layout.pointer.reset();
    layout.error = failure.text;
    layout.noDisplay = failure.noDisplay;
  }
  d->endRead();
  return layout;
}

ScreenGrab X11ScreenGrabConnection::grab(QRect area) {
  ScreenGrab result;
  try {
    d->ensureConnected();
    result = d->grab(area);
  } catch (const XFailure& failure) {
    result = ScreenGrab{};
    result.error = failure.text;
    result.noDisplay = failure.noDisplay;
  }
  d->endRead();
  return result;
}

std::chrono::microseconds X11ScreenGrabConnection::lastSettleTime() const { return d->lastSettle; }

}  // namespace kestrin
