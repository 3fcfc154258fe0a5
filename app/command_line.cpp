/*
 * Handles the options that need no Qt: scans argv for help or version and prints the answer to the
 * given stream. If neither is found, it returns -1 so the caller starts normally.
 */
#include "app/command_line.h"

#include <cstring>

const char* lumivane_usage() {
  return "Usage: lumivane [options]\n"
         "Screen-casting receiver: shows this PC as a media renderer on the local network; a phone\n"
         "pairs with it (projection code or QR image) and mirrors its screen and sound.\n"
         "Only one copy runs at a time: starting it again brings the running window to the front.\n"
         "\n"
         "  -h, --help       this text\n"
         "  -v, --version    the version\n"
         "  (Qt's own options, such as -platform, are accepted too.)\n"
         "\n"
         "Files:\n"
         "  $XDG_RUNTIME_DIR/lumivane/        what the device publishes (description, page, QR image);\n"
         "                                    ~/.cache/lumivane/ without XDG_RUNTIME_DIR\n"
         "  $XDG_STATE_HOME/lumivane/zeph_log.log   the log; ~/.local/state/lumivane/ by default\n"
         "  ~/.config/Quenmoor/Lumivane.conf  window settings\n"
         "\n"
         "Environment:\n"
         "  LUMIVANE_APP_ID, LUMIVANE_CLOUD_API_HOST, LUMIVANE_CONNECTION_PAGE_HOST,\n"
         "  LUMIVANE_MAKER_WEB_SITE, LUMIVANE_UPDATE_FOLDER_URL, LUMIVANE_BEARER_TOKEN\n"
         "                   override the service settings\n"
         "  On a Wayland session the window runs through XWayland (the video is drawn into an\n"
         "  X11 window); set QT_QPA_PLATFORM to choose otherwise.\n";
}

int lumivane_answer_command_line(int argc, char** argv, FILE* out) {
  // The scan starts at 1 to skip the program name, and the first match wins, so "-v -h" prints the
  // version.
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(lumivane_usage(), out);
      return 0;
    }
    if (!strcmp(argv[i], "--version") || !strcmp(argv[i], "-v")) {
      // The version string is a macro fixed when the program is built.
      fprintf(out, "lumivane %s\n", LUMIVANE_VERSION);
      return 0;
    }
  }
  // -1 is never returned as an exit code here, which is why the caller checks for a result of zero
  // or more.
  return -1;
}
