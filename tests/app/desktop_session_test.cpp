// The program's own command-line answers and its choice of Qt platform and
// SDL video driver for the session it starts in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/desktop_session.h"

namespace {

TEST(PlatformChoice, XcbThroughXWaylandOnlyWhenTheUserChoseNothing) {
  struct Case {
    const char* name;
    const char* qt;       // QT_QPA_PLATFORM
    const char* sdl;      // SDL_VIDEODRIVER
    const char* wayland;  // WAYLAND_DISPLAY
    const char* session;  // XDG_SESSION_TYPE
    const char* x11;      // DISPLAY
    const char* want_qt;
    const char* want_sdl;
  } cases[] = {
      {"wayland socket with XWayland", nullptr, nullptr, "wayland-0", nullptr, ":0", "xcb", "x11"},
      {"wayland session type only", nullptr, nullptr, nullptr, "wayland", ":1", "xcb", "x11"},
      {"user's SDL driver kept", nullptr, "x11", "wayland-0", "wayland", ":0", "xcb", ""},
      {"user's Qt platform kept", "wayland", nullptr, "wayland-0", "wayland", ":0", "", ""},
      {"no XWayland: Qt decides", nullptr, nullptr, "wayland-0", "wayland", "", "", ""},
      {"X11 session untouched", nullptr, nullptr, nullptr, "x11", ":0", "", ""},
      {"empty values count as unset", "", "", "", "", ":0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LumivanePlatformChoice got = lumivane_choose_platform(c.qt, c.sdl, c.wayland, c.session, c.x11);
    EXPECT_EQ(got.qtPlatform, c.want_qt);
    EXPECT_EQ(got.sdlDriver, c.want_sdl);
  }
}

// What the program prints for argv, and its exit code (-1: it starts).
std::pair<int, std::string> answer(std::vector<std::string> args) {
  args.insert(args.begin(), "lumivane");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  const int code = lumivane_answer_command_line(static_cast<int>(argv.size()), argv.data(), out);
  fclose(out);
  std::string printed(text, size);
  free(text);
  return {code, printed};
}

TEST(CommandLine, HelpAndVersionAnsweredOtherwiseStarts) {
  for (const char* opt : {"--help", "-h"}) {
    auto [code, out] = answer({opt});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, lumivane_usage());
    EXPECT_EQ(out.rfind("Usage: lumivane", 0), 0u);
  }
  for (const char* opt : {"--version", "-v"}) {
    auto [code, out] = answer({opt});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, std::string("lumivane ") + LUMIVANE_VERSION + "\n");
  }
  // A file argument (handed to a running copy) or Qt's own options start it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/tmp/clip.mp4"}, {"-platform", "xcb"}}) {
    auto [code, out] = answer(args);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
