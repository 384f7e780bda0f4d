/*
 * Tests how a desktop session's settings become one answer: whether to reduce motion, and which
 * source decided it. The first test hands motion_preference ready-made settings and pins the order
 * in which the sources count. The other two feed file text to the parsers for the KDE factor and
 * the GTK switch, where an absent or unusable value must give nullopt, so that it is not mistaken
 * for a setting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/desktop_motion.h"

namespace tovrane::platform {
namespace {

// On KDE the order is the portal's factor, then kdeglobals, then GTK's file; elsewhere kdeglobals
// is ignored. A factor of 0 reduces motion, while 1.0 and 2.5 do not. For example, KDE with the
// GNOME key false and a file factor of 1.0 answers "kdeglobals" and no reduction.
TEST(DesktopMotion, TheSessionsOwnPlaceDecides) {
  struct Case {
    const char* what;
    AnimationSettings settings;
    bool reduce;
    std::string_view source;
  };
  const Case cases[] = {
      {"nothing says anything", {}, false, "none"},
      {"GNOME: animations off", {.desktops = "ubuntu:GNOME", .portal_enable_animations = false}, true, "portal"},
      {"GNOME: animations on", {.desktops = "GNOME", .portal_enable_animations = true}, false, "portal"},
      {"the portal outranks GTK's file",
       {.desktops = "GNOME", .portal_enable_animations = true, .gtk_enable_animations = false}, false, "portal"},
      {"KDE: instant animations", {.desktops = "KDE", .portal_animation_factor = 0.0}, true, "portal-kde"},
      {"KDE: slow animations", {.desktops = "KDE", .portal_animation_factor = 2.5}, false, "portal-kde"},
      {"KDE without a portal: its file", {.desktops = "KDE", .kdeglobals_animation_factor = 0.0}, true, "kdeglobals"},
      {"KDE: its portal outranks its file",
       {.desktops = "KDE", .portal_animation_factor = 1.0, .kdeglobals_animation_factor = 0.0}, false, "portal-kde"},
      {"KDE: its own factor outranks the GNOME key",
       {.desktops = "KDE", .portal_enable_animations = false, .kdeglobals_animation_factor = 1.0}, false, "kdeglobals"},
      {"KDE with neither: GTK's file, which it keeps in step",
       {.desktops = "kde", .gtk_enable_animations = false}, true, "gtk"},
      {"GNOME: a KDE file left behind says nothing",
       {.desktops = "GNOME", .kdeglobals_animation_factor = 0.0}, false, "none"},
      {"another desktop whose portal serves the KDE factor",
       {.desktops = "sway", .portal_animation_factor = 0.0}, true, "portal-kde"},
      {"a desktop without a portal: GTK's file", {.desktops = "sway", .gtk_enable_animations = false}, true, "gtk"},
      {"GTK's file with animations on", {.desktops = "XFCE", .gtk_enable_animations = true}, false, "gtk"},
      {"no desktop named: the portal still answers", {.portal_enable_animations = false}, true, "portal"},
  };
  for (const Case& c : cases) {
    const MotionPreference p = motion_preference(c.settings);
    EXPECT_EQ(p.reduce, c.reduce) << c.what;
    // The source is checked too, because a wrong order of sources can still give the right reduce
    // value by chance.
    EXPECT_EQ(p.source, c.source) << c.what;
  }
}

// Spaces, a carriage return and the [$i] marker must not hide the key, but a language suffix such
// as [de] makes it a different one. A group may appear twice, and the later value then replaces
// the earlier. Negative, empty and non-numeric factors count as not set.
TEST(DesktopMotion, KdeglobalsIsReadAsKConfigReadsIt) {
  struct Case {
    const char* text;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {"[KDE]\nAnimationDurationFactor=0\n", 0.0},
      {"[General]\nColorScheme=Breeze\n\n[KDE]\nLookAndFeelPackage=x\nAnimationDurationFactor=0.5\n", 0.5},
      {"[KDE][$i]\nAnimationDurationFactor[$i]=0\n", 0.0},
      {"[KDE]\n  AnimationDurationFactor = 0.25  \r\n", 0.25},
      {"[KDE]\nAnimationDurationFactor=1\n[KDE]\nAnimationDurationFactor=0\n", 0.0},  // the last one wins
      {"[General]\nAnimationDurationFactor=0\n", std::nullopt},                       // another group's
      {"[KDE]\n# AnimationDurationFactor=0\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor[de]=0\n", std::nullopt},  // a localised entry is another key
      {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=-1\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kdeglobals_animation_factor(c.text), c.factor) << c.text;
}

// 0 and false turn animations off, 1 and true turn them on, and capitals are accepted. Another
// word, or the key under another group, leaves the setting unknown.
TEST(DesktopMotion, GtkSettingsAreReadAsGtkReadsThem) {
  struct Case {
    const char* text;
    std::optional<bool> enabled;
  };
  const Case cases[] = {
      {"[Settings]\ngtk-enable-animations=0\n", false},
      {"[Settings]\ngtk-theme-name=Adwaita\ngtk-enable-animations = false\n", false},
      {"[Settings]\ngtk-enable-animations=true\n", true},
      {"[Settings]\ngtk-enable-animations=TRUE\n", true},
      {"[Settings]\ngtk-enable-animations=1\n", true},
      {"[Other]\ngtk-enable-animations=0\n", std::nullopt},
      {"[Settings]\ngtk-enable-animations=maybe\n", std::nullopt},
      {"[Settings]\ngtk-theme-name=Adwaita\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gtk_enable_animations(c.text), c.enabled) << c.text;
}

}  // namespace
}  // namespace tovrane::platform
