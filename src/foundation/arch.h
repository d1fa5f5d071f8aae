#pragma once
// What depends on the operating system: where games are installed, commands
// handed to the system, the text viewer, temporary files.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::arch {

// The program VIEW commands are turned into.
inline const std::string viewer = "notepad";

// Every "/" turned into "\".
std::string slash_to_backslash(std::string_view text);

// A command beginning with VIEW (any letter case) has those four letters
// replaced by `viewer`; any other command is returned unchanged.
std::string view_command(std::string_view command);

// The default value of a registry key under HKEY_LOCAL_MACHINE, such as
// "Software\Microsoft\Windows\CurrentVersion\App Paths\BG2Main.Exe".
// There is no registry here: the value of a key ending in "App Paths\P" is
// taken from the environment variable TAVIK_APP_PATH_<P upper-cased, every
// character other than a letter or digit as "_"> (BG2Main.Exe gives
// TAVIK_APP_PATH_BG2MAIN_EXE). Gives "" when the value cannot be read (as
// the registry does for values of 8192 bytes or more).
std::string registry_value(const std::string& key);

// The candidate game locations, computed on the first call and then fixed:
// the program paths of BG2Main.Exe, BGMain.Exe, IDMain.Exe and Torment.Exe
// ("." for each one not installed), then "C:\Program Files\Black Isle\BGII - SoA\".
const std::vector<std::string>& default_game_dirs();

// Whether paths on this system may start with a drive letter ("C:\...").
// They do not here.
constexpr bool has_drive_letters() { return false; }
// Whether `path` starts with a drive letter and a colon.
bool is_drive_path(std::string_view path);

// Runs a command line (as the installer stores it, with "\" separators)
// through the system's command interpreter and waits; gives its exit status.
// Here "\" is turned back into "/" first. A command for `viewer` starts the
// program named by the environment variable TAVIK_VIEWER with the rest of
// the command, and does nothing when that is not set (there is no notepad).
int run_command(const std::string& command);

// A new, uniquely named file in the system's temporary directory (TMPDIR,
// else /tmp) whose name starts with `prefix` and ends with `suffix`, opened
// for binary writing. Throws util::Failure when it cannot be created.
struct TempFile {
  std::string path;
  std::FILE* file = nullptr;
};
TempFile make_temp_file(const std::string& prefix, const std::string& suffix);

// Runs `fn` when the program ends (at run_exit_handlers, or at exit()),
// newest first, each at most once; a failure inside one is ignored.
void at_program_exit(std::function<void()> fn);
// Runs the handlers registered so far (the run driver, before it returns).
void run_exit_handlers();

}  // namespace tavik::arch
