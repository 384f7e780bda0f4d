// The posture flash and the cursor badge as frameless Qt windows that show a ready-drawn image
// (native_overlay_render.h). They are kept out of the window manager's hands (override-redirect
// on X11), so they sit above other windows, never take the focus and never appear in a taskbar;
// their input region is empty, so every click goes through to the window beneath.
//
// Where no compositing manager runs, the window system cannot blend a translucent window with
// what lies beneath: the flash is then drawn opaque over a picture of the monitor taken just
// before it shows (so it still dims the screen rather than blacking it out; nothing beneath
// moves for the fraction of a second it stays), and the badge is cut to the shape of its ring.
// The break's stand-in is opaque everywhere: it covers what is under it.
//
// Each window has a title and an accessible name in the interface language: an assistive
// technology that lists the screen's windows says what each one is, not "image".
#include "i18n/i18n.h"
#include "logging/logging.h"
#include "shell/native_overlays.h"
#include "shell/qt/main/native_overlay_render.h"
#include "shell/qt/common/x11.h"
#include "shell/qt/common/x11_roles.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrane::shell {

namespace {

constexpr std::string_view kNativeOverlayTarget = "tovrane_lib::native_overlay";

// A window that shows one image and nothing else, and that the pointer and the keyboard never
// reach.
class ImageWindow final : public QWidget {
 public:
  ImageWindow(QImage image, const QString& title, const QString& name, bool translucent)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                             Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
        image_(std::move(image)) {
    setWindowTitle(title);
    setAccessibleName(name);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setFocusPolicy(Qt::NoFocus);
  }

 public:
  void set_image(QImage image) {
    image_ = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(rect(), image_);
  }

 private:
  QImage image_;
};

// The logical rectangle of a monitor given in physical pixels: the screen that starts there,
// else the rectangle divided by its scale.
QRect logical_rect(const NativeOverlayRect& r) {
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const double dpr = s->devicePixelRatio();
    if (g.x() == r.x && g.y() == r.y && std::lround(g.width() * dpr) == r.width &&
        std::lround(g.height() * dpr) == r.height) {
      return g;
    }
  }
  const double scale = r.scale > 0 ? r.scale : 1.0;
  return QRect(r.x, r.y, static_cast<int>(std::lround(r.width / scale)), static_cast<int>(std::lround(r.height / scale)));
}

// What the monitor at `logical` shows now, at its own resolution; none when it cannot be read.
QImage monitor_picture(const QRect& logical) {
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->geometry() != logical) continue;
    // Window 0 is the whole screen.
    return s->grabWindow(0).toImage();
  }
  QScreen* s = QGuiApplication::screenAt(logical.center());
  if (!s) return QImage();
  const QRect g = s->geometry();
  return s->grabWindow(0, logical.x() - g.x(), logical.y() - g.y(), logical.width(), logical.height()).toImage();
}

double scale_at(QPoint logical) {
  QScreen* s = QGuiApplication::screenAt(logical);
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->devicePixelRatio() : 1.0;
}

class QtNativeOverlays final : public NativeOverlays {
 public:
  ~QtNativeOverlays() override {
    hide_posture_overlays(std::nullopt);
    hide_break_stand_in();
    stop_cursor_badge();
  }

  Status show_posture_overlays(const std::vector<NativeOverlayRect>& rects, std::string_view text,
                               std::uint64_t generation) override {
    hide_posture_overlays(std::nullopt);
    const bool translucent = x11::compositing_active();
    if (!translucent) {
      log::debug(kNativeOverlayTarget, "No compositing manager: the posture flash is drawn opaque over the screen's picture");
    }
    const QString label = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Titles stay the program's own name for each window, whatever the language; the accessible
    // name says in the interface language what the window shows.
    const QString title = QStringLiteral("Tovrane Posture");
    // Named by what it says; a flash without words is still a posture reminder.
    const QString name = label.trimmed().isEmpty() ? translated("tray-label-posture") : label;
    const std::optional<QImage> icon = overlay_render::load_overlay_icon();
    std::vector<std::unique_ptr<ImageWindow>> made;
    for (const NativeOverlayRect& r : rects) {
      if (r.width <= 0 || r.height <= 0) continue;
      const QImage backdrop = translucent ? QImage() : monitor_picture(logical_rect(r));
      QImage image =
          overlay_render::render_posture_overlay(QSize(r.width, r.height), r.scale, icon, label, translucent, backdrop);
      if (image.isNull()) {
        return Status::failure("Failed to draw the posture overlay for a monitor of " + std::to_string(r.width) + "x" +
                               std::to_string(r.height));
      }
      image.setDevicePixelRatio(r.scale > 0 ? r.scale : 1.0);
      auto window = std::make_unique<ImageWindow>(std::move(image), title, name, translucent);
      window->setGeometry(logical_rect(r));
      made.push_back(std::move(window));
    }
    for (auto& w : made) {
      w->show();
      w->raise();
    }
    posture_windows_ = std::move(made);
    posture_generation_ = generation;
    return {};
  }

  bool hide_posture_overlays(std::optional<std::uint64_t> generation) override {
    if (generation && *generation != posture_generation_) return false;
    if (posture_windows_.empty()) return false;
    for (auto& w : posture_windows_) w->hide();
    posture_windows_.clear();
    return true;
  }

  std::size_t posture_overlay_count() const override { return posture_windows_.size(); }

  Status show_break_stand_in(const std::vector<NativeOverlayRect>& rects, std::string_view text) override {
    const QString label = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const bool same_monitors = rects == stand_in_rects_ && !stand_in_windows_.empty();
    if (!same_monitors) hide_break_stand_in();
    // Opaque, with a compositing manager or without: it stands in for windows that may still be
    // on the screen, frozen (a page host that stopped answering), and nothing of them may show
    // through it, nor a picture of them be drawn under it.
    const std::optional<QImage> icon = overlay_render::load_overlay_icon();
    std::vector<QImage> images;
    for (const NativeOverlayRect& r : rects) {
      if (r.width <= 0 || r.height <= 0) continue;
      QImage image = overlay_render::render_posture_overlay(QSize(r.width, r.height), r.scale, icon, label,
                                                            /*translucent=*/false);
      if (image.isNull()) {
        hide_break_stand_in();
        return Status::failure("Failed to draw the break for a monitor of " + std::to_string(r.width) + "x" +
                               std::to_string(r.height));
      }
      image.setDevicePixelRatio(r.scale > 0 ? r.scale : 1.0);
      images.push_back(std::move(image));
    }
    if (images.empty()) {
      hide_break_stand_in();
      return Status::failure("No monitor to draw the break on");
    }
    if (same_monitors && stand_in_windows_.size() == images.size()) {
      for (std::size_t i = 0; i < images.size(); ++i) {
        stand_in_windows_[i]->set_image(std::move(images[i]));
        stand_in_windows_[i]->setAccessibleName(label);
        stand_in_windows_[i]->raise();
      }
      return {};
    }
    std::size_t at = 0;
    const QString title = QStringLiteral("Tovrane Break Stand-in");
    for (const NativeOverlayRect& r : rects) {
      if (r.width <= 0 || r.height <= 0) continue;
      // Named by what it says: the break and its time left.
      auto window = std::make_unique<ImageWindow>(std::move(images[at++]), title, label, /*translucent=*/false);
      window->setGeometry(logical_rect(r));
      window->show();
      window->raise();
      stand_in_windows_.push_back(std::move(window));
    }
    stand_in_rects_ = rects;
    return {};
  }

  bool hide_break_stand_in() override {
    stand_in_rects_.clear();
    if (stand_in_windows_.empty()) return false;
    for (auto& w : stand_in_windows_) w->hide();
    stand_in_windows_.clear();
    return true;
  }

  Status start_cursor_badge() override {
    if (badge_) {
      badge_active_ = true;
      return {};
    }
    const QPoint pointer = QCursor::pos();
    const double scale = scale_at(pointer);
    const bool translucent = x11::compositing_active();
    QImage image = overlay_render::render_cursor_badge(scale, overlay_render::load_overlay_icon());
    image.setDevicePixelRatio(scale);
    // Cut to the ring and the icon where the window system cannot blend.
    QBitmap shape;
    if (!translucent) {
      const QImage logical_alpha = image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      shape = QBitmap::fromImage(logical_alpha.createAlphaMask());
    }
    badge_ = std::make_unique<ImageWindow>(std::move(image), QStringLiteral("Tovrane Badge"),
                                           translated("native-window-badge-name"), translucent);
    badge_->setGeometry(QRect(overlay_render::badge_position(pointer), QSize(48, 48)));
    if (!shape.isNull()) badge_->setMask(shape);
    badge_active_ = true;
    if (pointer_followable()) {
      badge_->show();
      badge_->raise();
    }
    log::debug(kNativeOverlayTarget, "Cursor badge started");
    return {};
  }

  void stop_cursor_badge() override {
    badge_active_ = false;
    if (badge_) {
      badge_->hide();
      badge_.reset();
    }
    log::debug(kNativeOverlayTarget, "Cursor badge stopped");
  }

  void follow_cursor_badge() override {
    if (!badge_) return;
    if (!pointer_followable()) {
      badge_->hide();
      return;
    }
    badge_->move(overlay_render::badge_position(QCursor::pos()));
    if (!badge_->isVisible()) badge_->show();
    badge_->raise();
  }

  bool cursor_badge_active() const override { return badge_active_.load(); }

  void set_interface_locale(std::function<std::string()> locale) override { locale_ = std::move(locale); }

 private:
  QString translated(std::string_view id) const {
    const std::string locale = locale_ ? locale_() : std::string();
    return QString::fromStdString(i18n::translate(locale, id));
  }

  // Whether the pointer's place is known now. Under Wayland the program sees the pointer only
  // while it is over an X11 window; anywhere else the badge would stay where the pointer left
  // them, so it is not shown there.
  bool pointer_followable() {
    if (!x11::wayland_session() || x11::pointer_over_a_window()) return true;
    if (!said_unfollowable_) {
      said_unfollowable_ = true;
      log::info(kNativeOverlayTarget,
                "The cursor badge is hidden while the pointer is outside X11 windows: under Wayland the program "
                "sees the pointer only over them");
    }
    return false;
  }

  std::function<std::string()> locale_;
  bool said_unfollowable_ = false;
  std::vector<std::unique_ptr<ImageWindow>> posture_windows_;
  std::uint64_t posture_generation_ = 0;
  std::vector<std::unique_ptr<ImageWindow>> stand_in_windows_;
  std::vector<NativeOverlayRect> stand_in_rects_;
  std::unique_ptr<ImageWindow> badge_;
  std::atomic<bool> badge_active_{false};
};

}  // namespace

std::shared_ptr<NativeOverlays> make_native_overlays() { return std::make_shared<QtNativeOverlays>(); }

}  // namespace tovrane::shell
