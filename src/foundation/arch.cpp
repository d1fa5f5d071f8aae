/*
 * Stands in for Windows services with environment variables and the shell. Registry lookups become
 * variable lookups, which also feed the fixed list of game directories, and stored command lines
 * have their separators and viewer name rewritten just before they run. Exit handlers share one
 * list, emptied either by an explicit call or by the hook registered with atexit, whichever comes
 * first.
 */
#include "foundation/arch.h"

#include <cstdlib>
#include <cstring>

#include "foundation/files.h"
#include "foundation/text.h"

namespace tavik::arch {

namespace {

// Registry values are read into a buffer of this size; longer ones fail.
constexpr std::size_t registry_buffer_size = 8192;

const char* const game_program_keys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\BG2Main.Exe",
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\BGMain.Exe",
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IDMain.Exe",
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Torment.Exe",
};

const char* const fixed_game_dir = "C:\\Program Files\\Black Isle\\BGII - SoA\\";

std::vector<std::function<void()>>& exit_handlers() {
  static std::vector<std::function<void()>> handlers;
  return handlers;
}

bool starts_with_folded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  return util::upper(text.substr(0, word.size())) == util::upper(word);
}

}  // namespace

std::string slash_to_backslash(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string view_command(std::string_view command) {
  if (!starts_with_folded(command, "VIEW")) return std::string(command);
  return viewer + std::string(command.substr(4));
}

std::string registry_value(const std::string& key) {
  const std::string marker = "App Paths\\";
  auto at = key.rfind(marker);
  if (at == std::string::npos) return "";
  std::string var = "TAVIK_APP_PATH_";
  for (char c : key.substr(at + marker.size())) {
    // Plain ASCII ranges keep the variable name independent of the locale; a byte outside them,
    // such as the dot in "IDMain.Exe", becomes "_".
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    var += alnum ? util::to_upper(c) : '_';
  }
  const char* value = std::getenv(var.c_str());
  // The longest value accepted is 8191 bytes, which leaves room for the terminating null in a
  // buffer of 8192.
  if (!value || std::strlen(value) >= registry_buffer_size) return "";
  return value;
}

const std::vector<std::string>& default_game_dirs() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> out;
    for (const char* key : game_program_keys) {
      std::string v = registry_value(key);
      // The "." placeholder keeps each entry at the position of its key, so the list has the same
      // length whatever is installed.
      out.push_back(v.empty() ? "." : v);
    }
    out.push_back(fixed_game_dir);
    return out;
  }();
  return dirs;
}

bool is_drive_path(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

int run_command(const std::string& command) {
  // The stored command uses Windows separators; this system wants "/".
  std::string cmd = command;
  for (char& c : cmd)
    if (c == '\\') c = '/';
  // The name must end the command or be followed by a space, so "notepad2 a.txt" is not taken for
  // the viewer.
  if (starts_with_folded(cmd, viewer) &&
      (cmd.size() == viewer.size() || cmd[viewer.size()] == ' ')) {
    const char* program = std::getenv("TAVIK_VIEWER");
    if (!program || !*program) return 0;
    // The separators were turned before this, so backslashes in the variable's value survive. With
    // TAVIK_VIEWER set to "less", "notepad docs\a.txt" runs as "less docs/a.txt".
    cmd = program + cmd.substr(viewer.size());
  }
  return util::run_shell_command(cmd);
}

TempFile make_temp_file(const std::string& prefix, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "XXXXXX" + suffix;
  std::FILE* f = util::create_unique_file(path, suffix.size());
  // The caller must close the stream and remove the file, as TempFile has no destructor to do
  // either.
  return {path, f};
}

void at_program_exit(std::function<void()> fn) {
  // The list must exist before the atexit hook is registered: statics are
  // destroyed in reverse order of construction, so the hook then runs while
  // the list is still alive.
  auto& handlers = exit_handlers();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { run_exit_handlers(); });
  }
  handlers.push_back(std::move(fn));
}

void run_exit_handlers() {
  auto& handlers = exit_handlers();
  while (!handlers.empty()) {
    // Taken off the list before it runs, so a handler that throws is not run again, and one that
    // registers another handler can change the list without harm; the loop then runs the new one
    // next.
    std::function<void()> fn = std::move(handlers.back());
    handlers.pop_back();
    try {
      fn();
    } catch (...) {
      // Cleaning up at exit: a failure here must not stop the other steps.
    }
  }
}

}  // namespace tavik::arch
