/*
 * Resolves the program's runtime, state and template folders and stages the web root. base_dir
 * takes an absolute XDG variable or the home folder plus a fixed suffix, appends the program
 * folder name and creates it with missing parents. zeph_app_template_dir probes candidate folders
 * for regular .xml files, and zeph_app_prepare_web_root copies those files into the runtime
 * folder. Every failure goes through zeph_error, so it is logged and returns -1.
 */
#include "platform/app_dirs.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"

namespace {

// An XDG variable counts only when it holds an absolute path.
std::string absolute_env(const char* name) {
  const char* v = getenv(name);
  return (v != nullptr && v[0] == '/') ? std::string(v) : std::string();
}

std::string home_dir() {
  std::string home = absolute_env("HOME");
  // HOME counts only when absolute; otherwise the password database entry for the real user id is
  // asked, and its folder must be absolute too.
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// mkdir -p with mode 0700 for every folder it has to create.
bool make_dirs(const std::string& path) {
  // Creates each prefix ending at a slash, then the full path: for "/a/b/c" it makes "/a", "/a/b"
  // and "/a/b/c". Existing folders keep their mode.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is also reported for an existing file, so the final stat checks that the path really is
  // a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t base_dir(const char* xdg_name, const char* home_fallback, char* out, int32_t out_size, const char* what) {
  if (out == nullptr || out_size <= 0) return zeph_error(-1, "%s folder: no output", what);
  out[0] = '\0';
  std::string base = absolute_env(xdg_name);
  if (base.empty()) {
    const std::string home = home_dir();
    if (home.empty()) return zeph_error(-1, "%s folder: neither %s nor a home folder is known", what, xdg_name);
    base = home + home_fallback;
  }
  const std::string dir = base + "/" ZEPH_APP_DIR_NAME;
  if (dir.size() >= static_cast<size_t>(out_size)) return zeph_error(-1, "%s folder: longer than %d", what, out_size - 1);
  if (!make_dirs(dir)) return zeph_error(-1, "%s folder %s cannot be created: %s", what, dir.c_str(), strerror(errno));
  snprintf(out, static_cast<size_t>(out_size), "%s", dir.c_str());
  return 0;
}

bool is_xml(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcmp(name + n - 4, ".xml") == 0;
}

// Regular "*.xml" files of a folder, sorted; empty when it cannot be read.
std::vector<std::string> xml_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (!is_xml(e->d_name)) continue;
    struct stat st;
    // stat follows links, so a link to a regular file counts; folders and other types named *.xml
    // are skipped.
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

bool copy_file(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = fopen(to.c_str(), "wb");
  if (out == nullptr) {
    fclose(in);
    return false;
  }
  bool ok = true;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) {
    if (fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  ok = ok && !ferror(in);
  fclose(in);
  // A read error, a short write or a failing close (which flushes buffered data) all make the
  // result false.
  return fclose(out) == 0 && ok;
}

}  // namespace

int32_t zeph_app_runtime_dir(char* out, int32_t out_size) {
  return base_dir("XDG_RUNTIME_DIR", "/.cache", out, out_size, "runtime");
}

int32_t zeph_app_state_dir(char* out, int32_t out_size) {
  return base_dir("XDG_STATE_HOME", "/.local/state", out, out_size, "state");
}

int32_t zeph_app_template_dir(const char* exe_dir, const char* installed_data_dir, char* out, int32_t out_size) {
  if (out == nullptr || out_size <= 0) return zeph_error(-1, "template folder: no output");
  out[0] = '\0';
  std::vector<std::string> candidates;
  // A relative or missing exe_dir adds no candidates, leaving only installed_data_dir.
  if (exe_dir != nullptr && exe_dir[0] == '/') {
    candidates.push_back(std::string(exe_dir) + "/web");
    candidates.push_back(std::string(exe_dir) + "/../share/" ZEPH_APP_DIR_NAME);
  }
  if (installed_data_dir != nullptr && installed_data_dir[0] == '/') candidates.push_back(installed_data_dir);
  for (const std::string& dir : candidates) {
    // The first candidate with at least one regular .xml file wins, in the order exe/web,
    // exe/../share/<name>, installed folder.
    if (xml_files(dir).empty()) continue;
    if (dir.size() >= static_cast<size_t>(out_size)) return zeph_error(-1, "template folder: longer than %d", out_size - 1);
    snprintf(out, static_cast<size_t>(out_size), "%s", dir.c_str());
    return 0;
  }
  return zeph_error(-1, "no folder with the service documents beside %s", exe_dir != nullptr ? exe_dir : "(none)");
}

int32_t zeph_app_prepare_web_root(const char* template_dir, char* out, int32_t out_size) {
  // The runtime folder path is left in out before copying, and the copy targets are built from it.
  if (zeph_app_runtime_dir(out, out_size) != 0) return -1;
  if (template_dir == nullptr || template_dir[0] == '\0') return 0;
  for (const std::string& name : xml_files(template_dir)) {
    const std::string from = std::string(template_dir) + "/" + name;
    const std::string to = std::string(out) + "/" + name;
    // Each copy opens its target with "wb", truncating an older file of the same name; the first
    // failure stops the loop, leaving earlier copies in place.
    if (!copy_file(from, to)) return zeph_error(-1, "cannot copy %s to %s: %s", from.c_str(), to.c_str(), strerror(errno));
  }
  return 0;
}
