#pragma once
// The island's top-level window on X11: frameless and override-redirect (the window manager
// never frames, moves or focuses it), kept above the other windows by raising it at every
// placement, taking clicks only in its input region (an X Shape input region: Qt's setMask sets
// what is drawn, not what takes input), and cut to its painted region where no compositor runs
// (without one, translucent pixels are drawn black). A compositor that comes or goes while the
// window is up is heard of at once, and the window is cut or made whole then. The keyboard is lent to it only while the
// user types into it and given back to the window that had it.
//
// Content goes in as child widgets; the window paints nothing itself.

#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class X11OverlayWindow;
class X11FocusBroker;
class X11CompositorWatcher;

class KestrinIslandWindow : public QWidget {
 public:
  explicit KestrinIslandWindow(QWidget* parent = nullptr);
  ~KestrinIslandWindow() override;

  // Moves and sizes the window, shows it when hidden (never activating it), raises it above every
  // window, and applies the regions again.
  void place(const QRect& frame);

  // The part that takes clicks, in window coordinates; nothing for the whole window.
  void setInputRegion(std::optional<QRegion> region);
  std::optional<QRegion> inputRegion() const { return inputRegion_; }
  // The part that is painted, in window coordinates; nothing for the whole window. Used as the
  // window's shape only where no compositor blends it.
  void setPaintedRegion(std::optional<QRegion> region);

  // The pixels a filled path covers, for setPaintedRegion: every subpath, overlaps included.
  static QRegion regionOf(const QPainterPath& path);

  // Whether a compositor runs: asked at every placement, and followed in between.
  bool compositorRunning() const { return compositing_; }
  // Called after a compositor came or went between placements, once the window's shape follows
  // it: the content draws for the new way (shadows and fades only where one blends them).
  std::function<void()> onCompositingChanged;

  // Takes the keyboard focus for typing, remembering the window that had it.
  void beginKeyboardFocus();
  // Gives the focus back to that window (or lets go of it when that window is gone).
  void endKeyboardFocus();
  bool hasKeyboardFocusLent() const { return focusLent_; }

  // Whether the window runs on X11 with the Shape extension (false elsewhere: offscreen tests).
  bool hasX11Shape() const;

 private:
  void applyRegions();
  void compositorChanged();

  std::unique_ptr<X11OverlayWindow> x11_;
  std::unique_ptr<X11FocusBroker> focus_;
  std::unique_ptr<X11CompositorWatcher> compositorWatcher_;
  std::optional<QRegion> inputRegion_;
  std::optional<QRegion> paintedRegion_;
  bool compositing_ = false;
  bool focusLent_ = false;
};

}  // namespace kestrin
