// How the program fits into the user's desktop session: which Qt platform it
// asks for, where Qt may load plug-ins from, and where its files go
// (platform/app_dirs.h). Called by the entry point before the application
// object exists (platform, plug-ins) and in the first copy only (files).
#pragma once

#include <string>

// The video output embeds an SDL renderer in the centre area's native X11
// window (SDL_CreateWindowFrom), which SDL cannot do with a Wayland surface.
// On a Wayland session with XWayland present the program therefore asks Qt for
// its xcb platform and pins SDL's video driver to x11 - unless the user chose
// a Qt platform (QT_QPA_PLATFORM) or an SDL driver (SDL_VIDEODRIVER) already.
struct LumivanePlatformChoice {
  std::string qtPlatform;   // value to put into QT_QPA_PLATFORM, empty: leave it
  std::string sdlDriver;    // value to put into SDL_VIDEODRIVER, empty: leave it
};
// Pure decision over the environment values (null for unset).
LumivanePlatformChoice lumivane_choose_platform(const char* qtPlatform, const char* sdlDriver,
                                                const char* waylandDisplay, const char* sessionType,
                                                const char* x11Display);
// Applies the choice for this process's environment.
void lumivane_prefer_x11_video();

// Qt plug-ins shipped with the program live in "plugins" beside the executable
// (never the working directory, whose content nobody vouches for).
void lumivane_add_program_plugin_path();

// Points the renderer service's web root at the runtime folder (copying the
// service documents there) and the kit's log at the state folder. Where a
// folder cannot be made, says so on standard error: the log then has no file.
void lumivane_use_desktop_locations();
