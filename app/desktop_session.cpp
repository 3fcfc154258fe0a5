/*
 * Prepares the process for a desktop session. It chooses X11 under Wayland when XWayland is there,
 * adds the plugins folder beside the executable, and sets the folders for the published web root
 * and the log. The platform choice is a pure function of the variables passed in, and
 * lumivane_prefer_x11_video applies it to the real environment. Failures to find folders are
 * reported on stderr, and startup carries on.
 */
#include "app/desktop_session.h"

#include <limits.h>

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/app_dirs.h"
#include "platform/process_path.h"
#include "service/web_root.h"

namespace {

// A null pointer and an empty string both count as unset.
bool has(const char* v) { return v != nullptr && v[0] != '\0'; }

}  // namespace

LumivanePlatformChoice lumivane_choose_platform(const char* qtPlatform, const char* sdlDriver,
                                                const char* waylandDisplay, const char* sessionType,
                                                const char* x11Display) {
  LumivanePlatformChoice choice;
  // A Wayland session is detected from WAYLAND_DISPLAY or from a session type of exactly
  // "wayland".
  const bool wayland = has(waylandDisplay) || (has(sessionType) && strcmp(sessionType, "wayland") == 0);
  // Without XWayland there is no X11 to ask for; Qt then picks what it can.
  if (!wayland || !has(x11Display) || has(qtPlatform)) return choice;
  choice.qtPlatform = "xcb";
  // An SDL driver the user already chose is left alone.
  if (!has(sdlDriver)) choice.sdlDriver = "x11";
  return choice;
}

void lumivane_prefer_x11_video() {
  const LumivanePlatformChoice c = lumivane_choose_platform(getenv("QT_QPA_PLATFORM"), getenv("SDL_VIDEODRIVER"),
                                                            getenv("WAYLAND_DISPLAY"), getenv("XDG_SESSION_TYPE"),
                                                            getenv("DISPLAY"));
  // Only non-empty choices overwrite the environment.
  if (!c.qtPlatform.empty()) setenv("QT_QPA_PLATFORM", c.qtPlatform.c_str(), 1);
  if (!c.sdlDriver.empty()) setenv("SDL_VIDEODRIVER", c.sdlDriver.c_str(), 1);
}

void lumivane_add_program_plugin_path() {
  char exe[PATH_MAX];
  // If the executable's folder cannot be found, no plugin path is added.
  if (zeph_process_executable_dir(exe, sizeof(exe)) != 0) return;
  QCoreApplication::addLibraryPath(QString::fromLocal8Bit(exe) + QStringLiteral("/plugins"));
}

void lumivane_use_desktop_locations() {
  char exe[PATH_MAX] = "";
  zeph_process_executable_dir(exe, sizeof(exe));
  char templates[PATH_MAX];
  if (zeph_app_template_dir(exe, LUMIVANE_INSTALLED_DATA_DIR, templates, sizeof(templates)) != 0) {
    fprintf(stderr, "lumivane: the service documents were not found beside %s or in %s\n", exe,
            LUMIVANE_INSTALLED_DATA_DIR);
    // The templates path is emptied on failure, and the web root is still prepared with it.
    templates[0] = '\0';
  }
  char root[256] = "";
  if (zeph_app_prepare_web_root(templates, root, sizeof(root)) != 0)
    fprintf(stderr, "lumivane: the folder for the published files (XDG_RUNTIME_DIR or ~/.cache) is not ready\n");
  // A folder that exists but lacks a document still serves the rest.
  if (root[0] != '\0') ORVASetWebRoot(root);
  char state[256];
  // On failure, the log directory is set to an empty string after the message rather than left
  // untouched.
  if (zeph_app_state_dir(state, sizeof(state)) == 0) {
    zeph_set_log_directory(state);
  } else {
    fprintf(stderr, "lumivane: no folder for the log file (XDG_STATE_HOME or ~/.local/state)\n");
    zeph_set_log_directory("");
  }
}
