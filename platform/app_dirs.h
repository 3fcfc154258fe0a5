// Where the program keeps its files on a Linux desktop. The Windows program
// used its own folder and the working directory; here they follow the XDG base
// directories:
//   runtime files (the web root the UPnP server publishes: description, page,
//   QR image and the service documents)  $XDG_RUNTIME_DIR/lumivane,
//                                         else ~/.cache/lumivane
//   the kit's log file                    $XDG_STATE_HOME/lumivane,
//                                         else ~/.local/state/lumivane
//   the service documents shipped with the program: beside the executable in
//   the build tree (<exe>/web), else the installed data folder
//   (<exe>/../share/lumivane, then the configured one).
// Nothing is ever placed in the working directory. A relative XDG value is
// ignored, as the XDG rules ask.
#pragma once

#include <cstdint>

// Name of the program's folder under each base directory.
#define ZEPH_APP_DIR_NAME "lumivane"

// The runtime folder, created (mode 0700, with missing parents) when absent.
// 0, or -1 when no absolute base can be found, it cannot be created or the
// path does not fit out.
int32_t zeph_app_runtime_dir(char* out, int32_t out_size);

// The state folder (for the log), created the same way. 0 or -1.
int32_t zeph_app_state_dir(char* out, int32_t out_size);

// The folder that holds the shipped service documents, looked up from the
// executable's folder exe_dir as described above; installed_data_dir is the
// configured absolute fallback (may be null). 0, or -1 when none holds them.
int32_t zeph_app_template_dir(const char* exe_dir, const char* installed_data_dir, char* out, int32_t out_size);

// Makes the runtime folder ready to be served: copies every "*.xml" document of
// template_dir into it (replacing older copies) and writes its path to out.
// 0, or -1 when the folder cannot be made or a copy fails. A null or empty
// template_dir copies nothing.
int32_t zeph_app_prepare_web_root(const char* template_dir, char* out, int32_t out_size);
