// The program installing a mod into a generated game while things go wrong:
// a disk that fills up (a small file-size limit), the program killed in the
// middle of a component (by the file-size signal at a chosen write, while it
// waits on a pipe it reads as a mod file, or by an uninstall command of the
// mod itself). Afterwards the game must be as before, or the next run must
// bring it back, and Tavik.log must agree with the backup directory. Also bad
// input to the command line and to the scripts: a message and a clean end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "support/biff_writer.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "tools/main.h"
#include "tools/program_text.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, -1 when killed
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;  // standard output and error together
};

struct Launch {
  Launch(std::vector<std::string> a, std::string in) : args(std::move(a)), input(std::move(in)) {}
  std::vector<std::string> args;
  std::string input;
  long long size_limit = 0;   // RLIMIT_FSIZE in bytes; 0 for none
  bool ignore_xfsz = false;   // writes past the limit fail instead of killing
  std::string kill_at_fifo;   // SIGKILL the program once it opens this FIFO
  std::vector<std::pair<std::string, std::string>> env;  // set for the program
};

// Runs the program in `dir`. Its output goes through a pipe, which the size
// limit does not touch.
Outcome launch(const TempDir& dir, const Launch& l) {
  const std::string in = dir.write(".stdin", l.input);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int fd = ::open(in.c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (l.size_limit > 0) {
      rlimit r{static_cast<rlim_t>(l.size_limit), static_cast<rlim_t>(l.size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
    }
    ::signal(SIGXFSZ, l.ignore_xfsz ? SIG_IGN : SIG_DFL);
    ::setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : l.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = TAVIK_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> args = l.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool killed = false;
  for (;;) {
    if (!l.kill_at_fifo.empty() && !killed) {
      // Opening the write end succeeds only once the program has opened the
      // read end, that is when it is reading the file.
      const int w = ::open(dir.file(l.kill_at_fifo).c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) {
        ::kill(pid, SIGKILL);
        ::close(w);
        killed = true;
      }
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      o.out.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end; output so far:\n" << o.out;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
  return o;
}

std::string filler(char c, std::size_t n) { return std::string(n, c); }

std::string read_file_if_any(const std::string& path) {
  return fs::exists(path) ? read_file(path) : std::string();
}

// Every file of the game, name -> bytes; the mod's directory (with its
// backups), the installer log (and the files beside it named after it) and
// the test's own input file aside.
using Files = std::map<std::string, std::string>;
Files game_files(const TempDir& dir) {
  Files out;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file() && !e.is_fifo()) continue;
    const std::string p = e.path().lexically_relative(dir.path()).string();
    if (p.rfind("mymod/", 0) == 0 || p.rfind("Tavik.log", 0) == 0 || p == ".stdin") continue;
    out[p] = read_file(e.path().string());
  }
  return out;
}

// The names that differ between two listings, for failure messages.
std::string differences(const Files& a, const Files& b) {
  std::string d;
  for (const auto& [k, v] : a)
    if (!b.count(k))
      d += " -" + k;
    else if (b.at(k) != v)
      d += " ~" + k;
  for (const auto& [k, v] : b)
    if (!a.count(k)) d += " +" + k;
  return d;
}

const char* const base_tp2 =
    "BACKUP ~mymod/backup~\n"
    "AUTHOR ~me@example.com~\n"
    "BEGIN ~First~\n"
    "COPY ~mymod/a.itm~ ~override/orig.itm~\n"
    "COPY ~mymod/p1.itm~ ~override/p1.itm~\n"
    "COPY_EXISTING ~sword.itm~ ~override~\n"
    "  WRITE_ASCII 0x10 ~PATCHED~\n"
    "COPY ~mymod/new.itm~ ~override/new.itm~\n"
    "BEGIN ~Second~\n"
    "COPY_EXISTING ~shield.itm~ ~override~\n"
    "  WRITE_LONG 0 0xFFFFFFFF\n"
    "COPY ~mymod/p2.itm~ ~override/p2.itm~\n"
    "COPY ~mymod/small.itm~ ~override/huge.itm~\n"
    "COPY ~mymod/big.itm~ ~override/big.itm~\n"
    "BEGIN ~Third~\n"
    "COPY_EXISTING ~orig.itm~ ~override~\n"
    "  WRITE_ASCII 0 ~THIRD~\n"
    "COPY ~mymod/c.itm~ ~override/c.itm~\n";

// Sizes: the original huge.itm (40000) and the new big.itm (100000) are the
// only large writes, so a limit of 20000 stops the backup copy of huge.itm
// and one of 60000 the writing of big.itm.
constexpr long long below_huge = 20000;
constexpr long long below_big = 60000;

// A game with a key and an archive (sword.itm), a string table, originals in
// override, and the mod "mymod" beside it.
void make_game(const TempDir& dir, const std::string& extra_third = "") {
  BiffWriter biff;
  biff.add_file("SWORD ITEM " + filler('s', 200), 0x3ED);
  KeyWriter key;
  const int b = key.add_biff("data\\items.bif");
  key.add_resource("SWORD", 0x3ED, static_cast<std::uint32_t>(b), 0);
  dir.write("data/items.bif", biff.bytes());
  dir.write("chitin.key", key.bytes());
  dir.write("dialog.tlk", tlk_file_of_texts({"zero", "one", "two"}));
  dir.write("override/orig.itm", "ORIGINAL " + filler('o', 300));
  dir.write("override/shield.itm", "SHIELD " + filler('h', 300));
  dir.write("override/huge.itm", "HUGE " + filler('u', 40000));
  dir.write("mymod/a.itm", "A ITEM " + filler('a', 300));
  dir.write("mymod/p1.itm", "P1 " + filler('1', 100));
  dir.write("mymod/p2.itm", "P2 " + filler('2', 100));
  dir.write("mymod/new.itm", "NEW ITEM " + filler('n', 100));
  dir.write("mymod/small.itm", "SMALL");
  dir.write("mymod/big.itm", "BIG " + filler('b', 100000));
  dir.write("mymod/c.itm", "C ITEM");
  dir.write("mymod.tp2", std::string(base_tp2) + extra_third);
  fs::create_directories(dir.file("mymod/backup"));
}

// The mod file `name` becomes a FIFO (or back a regular file).
void make_fifo(const TempDir& dir, const std::string& name) {
  fs::remove(dir.file(name));
  ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0644), 0);
}
void unmake_fifo(const TempDir& dir, const std::string& name, const std::string& bytes) {
  fs::remove(dir.file(name));
  dir.write(name, bytes);
}

// The components Tavik.log lists as installed.
std::set<int> logged_components(const TempDir& dir) {
  std::set<int> out;
  const std::string log = dir.read("Tavik.log");
  const std::string mark = "~mymod.tp2~ #0 #";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    if (at > 0 && log[at - 1] != '\n') continue;  // a "Recently Uninstalled" comment
    out.insert(std::atoi(log.c_str() + at + mark.size()));
  }
  return out;
}

// Tavik.log and the backups agree: a logged component has its uninstall
// record, and every file in its backup directory is the record or the copy
// of a file the record lists; a component that is not logged has no record
// and no copies left.
void expect_log_and_backups_agree(const TempDir& dir) {
  const std::set<int> logged = logged_components(dir);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("component " + std::to_string(c));
    const std::string sub = "mymod/backup/" + std::to_string(c);
    const std::string record = sub + "/UNINSTALL." + std::to_string(c);
    std::vector<std::string> files;
    if (fs::is_directory(dir.file(sub)))
      for (const auto& e : fs::directory_iterator(dir.file(sub)))
        files.push_back(e.path().filename().string());
    if (!logged.count(c)) {
      EXPECT_TRUE(files.empty()) << "left in " << sub << ": " << files.front();
      continue;
    }
    ASSERT_TRUE(fs::exists(dir.file(record)));
    const std::string listed = dir.read(record);
    for (const std::string& f : files) {
      if (f == "UNINSTALL." + std::to_string(c)) continue;
      EXPECT_TRUE(contains(listed, "/" + f + "\n")) << f << " is no copy of a listed file";
    }
  }
}

// The game's files after a clean install with these arguments and answers,
// computed once per set.
const Files& reference(const std::vector<std::string>& args, const std::string& input) {
  static std::map<std::pair<std::vector<std::string>, std::string>, Files> cache;
  auto key = std::make_pair(args, input);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  TempDir dir;
  make_game(dir);
  const Outcome o = launch(dir, {args, input});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_FALSE(contains(o.out, "ERROR")) << o.out;
  return cache[key] = game_files(dir);
}

const std::vector<std::string> yes = {"--yes", "mymod.tp2"};
const std::vector<std::string> uninstall = {"--uninstall", "mymod.tp2"};

// After the fault, running the mod again with --yes installs it as a clean
// install does, and --uninstall then gives back the original game.
void expect_next_runs_restore(const TempDir& dir, const Files& original) {
  {
    SCOPED_TRACE("run again with --yes");
    const Outcome o = launch(dir, {yes, ""});
    EXPECT_EQ(o.status, 0) << o.out;
    const Files& clean = reference(yes, "");
    const Files now = game_files(dir);
    EXPECT_TRUE(now == clean) << differences(clean, now) << "\n" << o.out;
    EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
    expect_log_and_backups_agree(dir);
  }
  {
    SCOPED_TRACE("then --uninstall");
    const Outcome o = launch(dir, {uninstall, ""});
    EXPECT_EQ(o.status, 0) << o.out;
    const Files now = game_files(dir);
    EXPECT_TRUE(now == original) << differences(original, now) << "\n" << o.out;
    EXPECT_TRUE(logged_components(dir).empty());
    expect_log_and_backups_agree(dir);
  }
}

TEST(Faults, CleanInstallAndUninstallGiveBackTheGame) {
  TempDir dir;
  make_game(dir);
  const Files original = game_files(dir);
  const Outcome o = launch(dir, {yes, ""});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_NE(game_files(dir), original);
  EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
  expect_log_and_backups_agree(dir);
  launch(dir, {uninstall, ""});
  EXPECT_EQ(game_files(dir), original);
}

// A full disk: the writes past the limit fail. The component that needs
// them is rolled back at once, the others install.
TEST(Faults, FullDiskRollsTheComponentBack) {
  struct Case {
    const char* name;
    long long limit;
  };
  const Case cases[] = {
      {"the backup copy of an original cannot be written", below_huge},
      {"a new file cannot be written", below_big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    const Files original = game_files(dir);
    Launch l{yes, ""};
    l.size_limit = c.limit;
    l.ignore_xfsz = true;
    const Outcome o = launch(dir, l);
    EXPECT_EQ(o.status, main::run_failed) << o.out;
    EXPECT_TRUE(contains(o.out, "\nERROR Installing [Second], rolling back to previous state\n"))
        << o.out;
    EXPECT_TRUE(contains(o.out, "File too large")) << o.out;
    EXPECT_TRUE(contains(o.out, "Automatically Skipping [Second] because of error.\n")) << o.out;
    // First and Third are in, Second left nothing behind.
    const Files& without_second = reference({"mymod.tp2"}, "y\nn\ny\n");
    const Files now = game_files(dir);
    EXPECT_TRUE(now == without_second) << differences(without_second, now);
    EXPECT_EQ(logged_components(dir), (std::set<int>{0, 2}));
    expect_log_and_backups_agree(dir);
    expect_next_runs_restore(dir, original);
  }
}

// The program killed in the middle of installing: nothing is logged (the
// log is saved at the end of the run), the game holds part of the mod, and
// the next run puts things right.
TEST(Faults, KilledWhileInstalling) {
  struct Case {
    const char* name;
    long long limit;       // killed by the file-size signal at the first write past it
    const char* fifo;      // or killed while reading this mod file
    long long limit_again = 0;  // killed once more in the next run
  };
  const Case cases[] = {
      {"in the first component, after its first file", 0, "mymod/p1.itm"},
      {"in the second component, after its first file", 0, "mymod/p2.itm"},
      {"while backing up an original", below_huge, nullptr},
      {"while writing a new file", below_big, nullptr},
      // The next run puts huge.itm back first, and is killed doing it.
      {"while writing a new file, then while putting an original back", below_big, nullptr,
       below_huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    const Files original = game_files(dir);
    const std::string saved = c.fifo ? dir.read(c.fifo) : "";
    if (c.fifo) make_fifo(dir, c.fifo);
    Launch l{yes, ""};
    l.size_limit = c.limit;
    if (c.fifo) l.kill_at_fifo = c.fifo;
    const Outcome o = launch(dir, l);
    EXPECT_EQ(o.signal, c.fifo ? SIGKILL : SIGXFSZ) << o.out;
    if (c.fifo) unmake_fifo(dir, c.fifo, saved);
    EXPECT_FALSE(fs::exists(dir.file("Tavik.log")));
    if (c.limit_again) {
      Launch again{yes, ""};
      again.size_limit = c.limit_again;
      const Outcome a = launch(dir, again);
      EXPECT_EQ(a.signal, SIGXFSZ) << a.out;
      EXPECT_TRUE(contains(a.out, "Restoring the files of an unfinished installation of "
                                  "[mymod.tp2] component 1"))
          << a.out;
    }
    // Every original the run changed has its copy in the backups.
    for (const char* name : {"override/orig.itm", "override/shield.itm", "override/huge.itm"}) {
      const std::string now = dir.read(name);
      if (now == original.at(name)) continue;
      bool kept = false;
      for (const auto& e : fs::recursive_directory_iterator(dir.file("mymod/backup")))
        if (e.is_regular_file() && read_file(e.path().string()) == original.at(name)) kept = true;
      EXPECT_TRUE(kept) << name << " changed without a copy of the original";
    }
    expect_next_runs_restore(dir, original);
  }
}

// The uninstall record itself cannot grow: the component must not change a
// file that the record does not list, or uninstalling could never put the
// original back.
TEST(Faults, FullDiskAtTheUninstallRecord) {
  TempDir dir;
  make_game(dir);
  std::string tp2 = "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Many~\n";
  for (int i = 0; i < 6; ++i) {
    const std::string name = "override/an_original_with_a_long_name_" + std::to_string(i) + ".itm";
    dir.write(name, "ORIGINAL " + std::to_string(i));
    tp2 += "COPY ~mymod/c.itm~ ~" + name + "~\n";
  }
  dir.write("mymod.tp2", tp2);
  const Files original = game_files(dir);
  // Each line of the record is 48 bytes: the fifth does not fit, while every
  // copy, every file and Tavik.log do.
  Launch l{yes, ""};
  l.size_limit = 200;
  l.ignore_xfsz = true;
  const Outcome o = launch(dir, l);
  EXPECT_EQ(o.status, main::run_failed) << o.out;
  EXPECT_TRUE(contains(o.out, "\nERROR Installing [Many], rolling back to previous state\n"))
      << o.out;
  const Files now = game_files(dir);
  EXPECT_TRUE(now == original) << differences(original, now) << "\n" << o.out;
  EXPECT_TRUE(logged_components(dir).empty());
  expect_log_and_backups_agree(dir);
}

// The string table is written whole beside the old one and renamed over it:
// killed or out of space while writing it, the game keeps its old table. The
// table is written before Tavik.log, so the log does not list a component
// whose string never reached the table: it stays as it was, and the next run
// rolls the component back (its record is listed as unfinished) before it
// installs it again, with its string.
TEST(Faults, StringTableIsNeverHalfWritten) {
  struct Case {
    const char* name;
    bool ignore_xfsz;
  };
  const Case cases[] = {{"killed", false}, {"disk full", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    std::vector<std::string> texts;
    for (int i = 0; i < 800; ++i) texts.push_back("string number " + std::to_string(i) + filler('t', 80));
    dir.write("dialog.tlk", tlk_file_of_texts(texts));
    dir.write("mymod.tp2",
              "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Say~\n"
              "COPY ~mymod/a.itm~ ~override/said.itm~ SAY NAME1 ~a text the game lacks~\n");
    const std::string table = dir.read("dialog.tlk");
    ASSERT_GT(table.size(), static_cast<std::size_t>(below_big));
    Launch l{{"--yes", "--tlkout", "dialog.tlk", "mymod.tp2"}, ""};
    l.size_limit = below_big;
    l.ignore_xfsz = c.ignore_xfsz;
    const Outcome o = launch(dir, l);
    if (c.ignore_xfsz) {
      EXPECT_EQ(o.status, main::run_failed) << o.out;
      EXPECT_TRUE(contains(o.out, "File too large")) << o.out;
    } else {
      EXPECT_EQ(o.signal, SIGXFSZ) << o.out;
    }
    EXPECT_EQ(dir.read("dialog.tlk"), table);
    // Killed, the program leaves what it had written of the new table
    // beside the old one; the next write of the table replaces it.
    EXPECT_EQ(fs::exists(dir.file("dialog.tlk.tavik-new")), !c.ignore_xfsz);
    EXPECT_FALSE(fs::exists(dir.file("Tavik.log")));
    EXPECT_TRUE(contains(dir.read("Tavik.log.records"), "mymod/backup/0/UNINSTALL.0"));
    const Outcome again = launch(dir, {{"--yes", "--tlkout", "dialog.tlk", "mymod.tp2"}, ""});
    EXPECT_EQ(again.status, 0) << again.out;
    expect_in_order(again.out, {"Restoring the files of an unfinished installation of [mymod.tp2] "
                                "component 0 first",
                                "SUCCESSFULLY INSTALLED [Say]"});
    const std::string grown = dir.read("dialog.tlk");
    EXPECT_EQ(tlk_texts(grown).size(), texts.size() + 1);
    EXPECT_EQ(tlk_texts(grown).back(), "a text the game lacks");
    EXPECT_EQ(logged_components(dir), std::set<int>{0});
    expect_log_and_backups_agree(dir);
    EXPECT_FALSE(fs::exists(dir.file("dialog.tlk.tavik-new")));
  }
}

// Re-installing takes the old installation off first. When putting an
// original back fails (it no longer fits), the backups of the old
// installation are all that is left of that original: the new installation
// must not take the changed file for the original and write its copy over
// them. The old installation stays in Tavik.log with its record, and a later
// run takes it off and installs the component again.
TEST(Faults, FullDiskWhileTakingTheOldInstallationOff) {
  TempDir dir;
  make_game(dir);
  const Files original = game_files(dir);
  ASSERT_EQ(launch(dir, {yes, ""}).status, 0);
  Launch l{yes, ""};
  l.size_limit = below_huge;  // huge.itm cannot be put back
  l.ignore_xfsz = true;
  const Outcome o = launch(dir, l);
  EXPECT_EQ(o.status, main::run_failed) << o.out;
  EXPECT_TRUE(contains(o.out, "Error Uninstalling [mymod.tp2] component 1:\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "Automatically Skipping [Second] because of error.\n")) << o.out;
  EXPECT_TRUE(dir.read("mymod/backup/1/huge.itm") == original.at("override/huge.itm"))
      << "the copy of the original huge.itm is gone";
  EXPECT_TRUE(contains(o.out, "[mymod.tp2] component 1 stays in Tavik.log.\n")) << o.out;
  EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
  expect_log_and_backups_agree(dir);
  expect_next_runs_restore(dir, original);
}

// A component compiling dialogues: the disk fills up, or the program is
// killed, while the compiled dialogues are being saved into override.
TEST(Faults, FaultWhileSavingCompiledDialogues) {
  struct Case {
    const char* name;
    bool ignore_xfsz;
  };
  const Case cases[] = {{"disk full", true}, {"killed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    dir.write("mymod/small.d", "BEGIN ~NEWSMALL~\nIF ~~ THEN BEGIN a SAY ~hello~ IF ~~ THEN EXIT END\n");
    // Enough states to make a dialogue of about 100000 bytes.
    std::string big = "BEGIN ~NEWBIG~\n";
    for (int i = 0; i < 2000; ++i)
      big += "IF ~~ THEN BEGIN s" + std::to_string(i) + " SAY ~line " + std::to_string(i) +
             "~ IF ~~ THEN EXIT END\n";
    dir.write("mymod/big.d", big);
    dir.write("mymod.tp2",
              "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Dialogues~\n"
              "COPY ~mymod/a.itm~ ~override/orig.itm~\n"
              "COMPILE ~mymod/small.d~ ~mymod/big.d~\n");
    const Files original = game_files(dir);
    Launch l{yes, ""};
    l.size_limit = below_big;
    l.ignore_xfsz = c.ignore_xfsz;
    const Outcome o = launch(dir, l);
    if (c.ignore_xfsz) {
      EXPECT_EQ(o.status, main::run_failed) << o.out;
      EXPECT_TRUE(contains(o.out, "\nERROR Installing [Dialogues], rolling back to previous state\n"))
          << o.out;
      const Files now = game_files(dir);
      EXPECT_TRUE(now == original) << differences(original, now) << "\n" << o.out;
      EXPECT_TRUE(logged_components(dir).empty());
      expect_log_and_backups_agree(dir);
    } else {
      EXPECT_EQ(o.signal, SIGXFSZ) << o.out;
    }
    const Outcome again = launch(dir, {yes, ""});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(fs::exists(dir.file("override/NEWBIG.DLG"))) << again.out;
    EXPECT_EQ(logged_components(dir), std::set<int>{0});
    const Outcome u = launch(dir, {uninstall, ""});
    EXPECT_EQ(u.status, 0) << u.out;
    const Files now = game_files(dir);
    EXPECT_TRUE(now == original) << differences(original, now) << "\n" << u.out;
    expect_log_and_backups_agree(dir);
  }
}

// Killed while uninstalling: in the middle of taking later components off,
// and while putting one back. Tavik.log still tells the state before the
// run; --uninstall then takes off everything that is left, or --yes puts
// everything back first.
TEST(Faults, KilledWhileUninstalling) {
  struct Case {
    const char* name;
    const char* extra_third;  // added to the last component
    long long limit;
    bool reinstall_first;
  };
  const Case cases[] = {
      {"by an uninstall command of the last component", "AT_UNINSTALL ~kill -9 $PPID~\n", 0,
       false},
      {"while putting the second component back", "", below_big, false},
      {"while putting the second component back, then installed again", "", below_big, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir, c.extra_third);
    const Files original = game_files(dir);
    ASSERT_EQ(launch(dir, {yes, ""}).status, 0);
    const std::string log_before = dir.read("Tavik.log");
    // Remove the first component: the other two come off first and go back
    // afterwards.
    Launch l{{"mymod.tp2"}, "u\nn\nn\n"};
    l.size_limit = c.limit;
    const Outcome o = launch(dir, l);
    EXPECT_NE(o.signal, 0) << o.out;
    EXPECT_EQ(dir.read("Tavik.log"), log_before);
    if (c.reinstall_first) {
      expect_next_runs_restore(dir, original);
      continue;
    }
    const Outcome u = launch(dir, {uninstall, ""});
    EXPECT_EQ(u.status, 0) << u.out;
    const Files now = game_files(dir);
    EXPECT_TRUE(now == original) << differences(original, now) << "\n" << u.out;
    EXPECT_TRUE(logged_components(dir).empty()) << dir.read("Tavik.log");
    expect_log_and_backups_agree(dir);
  }
}

// Two installers in one game directory: the second waits for the lock the
// first holds, then stops without touching the game or Tavik.log, so that
// the first one's log does not erase its records. A holder that was killed
// leaves no lock behind.
TEST(Faults, SecondInstallerWaitsForTheLockThenStops) {
  const std::string other_tp2 =
      "BACKUP ~othermod/backup~ AUTHOR ~me~\nBEGIN ~Other~\n"
      "COPY ~mymod/c.itm~ ~override/other.itm~\n";
  const std::vector<std::string> other = {"--yes", "othermod.tp2"};
  const char* const lock_message = "[Tavik.log.lock] is locked: another installation is running";
  for (const bool kill_the_first : {false, true}) {
    SCOPED_TRACE(kill_the_first ? "the first is killed" : "the first is running");
    TempDir dir;
    make_game(dir);
    dir.write("othermod.tp2", other_tp2);
    fs::create_directories(dir.file("othermod/backup"));
    const std::string p1 = dir.read("mymod/p1.itm");
    make_fifo(dir, "mymod/p1.itm");
    Launch first{yes, ""};
    if (kill_the_first) first.kill_at_fifo = "mymod/p1.itm";
    auto running = std::async(std::launch::async, [&] { return launch(dir, first); });
    // Once the first installer has recorded its first file, it goes on to
    // open p1.itm and waits there until the test opens the other end.
    if (kill_the_first) {
      EXPECT_EQ(running.get().signal, SIGKILL);
    } else {
      const std::string record = dir.file("mymod/backup/0/UNINSTALL.0");
      for (int i = 0; i < 3000 && !contains(read_file_if_any(record), "orig.itm"); ++i)
        ::usleep(10000);
      ASSERT_TRUE(contains(read_file_if_any(record), "orig.itm")) << "the first never started";
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome second = launch(dir, {other, ""});
    const auto waited = std::chrono::steady_clock::now() - start;
    if (kill_the_first) {
      EXPECT_FALSE(contains(second.out, lock_message)) << second.out;
      EXPECT_TRUE(contains(second.out, "SUCCESSFULLY INSTALLED [Other]")) << second.out;
      EXPECT_LT(waited, std::chrono::seconds(2));
      EXPECT_TRUE(contains(dir.read("Tavik.log"), "~othermod.tp2~ #0 #0\n"));
      EXPECT_FALSE(fs::exists(dir.file("Tavik.log.lock")));
      continue;
    }
    EXPECT_TRUE(contains(second.out, lock_message)) << second.out;
    EXPECT_EQ(second.status, main::run_failed);
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(dir.file("override/other.itm")));
    // The first one goes on and finishes.
    const int fifo = ::open(dir.file("mymod/p1.itm").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ::close(fifo);
    const Outcome o = running.get();
    EXPECT_EQ(o.status, 0) << o.out;
    unmake_fifo(dir, "mymod/p1.itm", p1);
    EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
    EXPECT_FALSE(fs::exists(dir.file("Tavik.log.lock")));
    // Run again, the second one installs and both mods are in the log.
    const Outcome again = launch(dir, {other, ""});
    EXPECT_TRUE(contains(again.out, "SUCCESSFULLY INSTALLED [Other]")) << again.out;
    EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(contains(dir.read("Tavik.log"), "~othermod.tp2~ #0 #0\n"));
  }
}

// What the program flushed to disk and renamed, in order, as the preloaded
// tracing library noted it: ("fsync", path) or ("rename", to).
std::vector<std::pair<std::string, std::string>> sync_trace(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (line.rfind("rename\t", 0) == 0)
      out.emplace_back("rename", line.substr(line.find('\t', tab + 1) + 1));
    else
      out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Durable writes, watched through a library preloaded into the program that
// notes every flush to disk and every rename. Each backup copy, record,
// Tavik.log and string table renamed into place had its bytes flushed under
// its temporary name, and its directory is flushed before anything is
// renamed into another directory, so that a power loss never keeps a changed
// game file while losing the copy that saves its original; the uninstall
// record is flushed before each game file it lists changes; a component's own
// files (which its record can undo) are on the disk, with their names,
// before Tavik.log counts on them.
TEST(Faults, WritesReachTheDiskInTheOrderThatKeepsBackups) {
  TempDir dir;
  make_game(dir);
  const std::string trace = dir.file("sync.trace");
  const std::string game = fs::canonical(dir.path()).string();
  struct Run {
    const char* name;
    std::vector<std::string> args;
  };
  const Run runs[] = {{"install", {"--yes", "--tlkout", "dialog.tlk", "mymod.tp2"}},
                      {"uninstall", uninstall}};
  dir.write("mymod.tp2", std::string(base_tp2) + "COPY ~mymod/c.itm~ ~override/said.itm~ "
                                                 "SAY 0 ~a text the game lacks~\n");
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    fs::remove(trace);
    Launch l{r.args, ""};
    l.env = {{"LD_PRELOAD", TAVIK_SYNC_TRACE},
             {"TAVIK_SYNC_TRACE", trace},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    const Outcome o = launch(dir, l);
    ASSERT_EQ(o.status, 0) << o.out;
    const auto events = sync_trace(trace);
    std::set<std::string> renamed;
    // Where the next Tavik.log is renamed into place after event i.
    const auto next_log = [&](std::size_t i) {
      for (std::size_t k = i + 1; k < events.size(); ++k)
        if (events[k].first == "rename" && events[k].second == game + "/Tavik.log") return k;
      return events.size();
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].first != "rename") continue;
      const std::string& to = events[i].second;
      const std::string name = to.substr(game.size() + 1);
      renamed.insert(name);
      const std::string d = directory_of(to);
      bool flushed = false;
      for (std::size_t k = i; k-- > 0 && events[k].first != "rename";)
        flushed = flushed || events[k].second == to + ".tavik-new";
      if (name.rfind("override/", 0) == 0) {
        // A game file: all of the disk flushed, or its bytes and its
        // directory, before the log.
        bool synced = false;
        for (std::size_t k = i + 1; k < next_log(i) && !synced; ++k)
          synced = events[k].first == "sync" || (flushed && events[k].second == d);
        EXPECT_TRUE(synced) << to << " not on the disk before Tavik.log";
        continue;
      }
      EXPECT_TRUE(flushed) << to << " renamed before its bytes were flushed";
      bool dir_flushed = false;
      for (std::size_t k = i + 1; k < events.size() && !dir_flushed; ++k) {
        if ((events[k].first == "fsync" && events[k].second == d) || events[k].first == "sync")
          dir_flushed = true;
        if (events[k].first == "rename" && directory_of(events[k].second) != d) break;
      }
      EXPECT_TRUE(dir_flushed) << d << " not flushed after " << to << " was renamed into it";
    }
    if (std::string(r.name) == "install") {
      for (const char* f : {"Tavik.log", "dialog.tlk", "override/orig.itm", "override/new.itm",
                            "mymod/backup/0/orig.itm", "mymod/backup/1/huge.itm"})
        EXPECT_TRUE(renamed.count(f)) << f << " was not written beside and renamed";
      // The string table is in place before the log that counts on it.
      std::size_t table_at = 0, log_at = 0;
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].first != "rename") continue;
        if (events[i].second == game + "/dialog.tlk") table_at = i;
        if (events[i].second == game + "/Tavik.log") log_at = i;
      }
      EXPECT_LT(table_at, log_at) << "Tavik.log was saved before dialog.tlk";
      // Between two game files changed, the record of the file changed
      // second was flushed.
      bool record_flushed = true;
      for (const auto& [what, path] : events) {
        if (what == "fsync" && path.find("/UNINSTALL.") != std::string::npos) record_flushed = true;
        if (what != "rename" || path.find("/override/") == std::string::npos) continue;
        EXPECT_TRUE(record_flushed) << path << " changed before its record line was flushed";
        record_flushed = false;
      }
    } else {
      EXPECT_TRUE(renamed.count("override/orig.itm")) << "the original was not put back";
    }
  }
}

// Names read from a file that would lead out of the directory they are
// written into: a dialogue's name (on the command line or through COMPILE)
// and the name of a table or script an action writes into override. Each is
// refused with a message naming the file and line, and nothing is written
// under that name.
TEST(Faults, NamesThatLeaveTheirDirectoryAreRefused) {
  const std::string d_begin = "// a dialogue\nBEGIN ~../../ESC~\nIF ~~ THEN BEGIN a SAY ~hi~ EXIT END\n";
  const std::string d_back = "BEGIN ~..\\ESC~\nIF ~~ THEN BEGIN a SAY ~hi~ EXIT END\n";
  const std::string d_append = "\nAPPEND ~sub/ESC~\nIF ~~ THEN BEGIN a SAY ~hi~ EXIT END\nEND\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    const char* expected;
    const char* not_written;  // relative to the game directory, or nullptr
  };
  const auto compile_tp2 = [](const std::string& d) {
    return "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Escape~\nCOMPILE ~mymod/" + d + "~\n";
  };
  const Case cases[] = {
      {"BEGIN with .. on the command line",
       {"--out", "out/deep", "esc.d"},
       {{"esc.d", d_begin}},
       "[esc.d] PARSE ERROR at line 2",
       "ESC.DLG"},
      {"BEGIN with backslashes on the command line",
       {"--out", "out", "esc.d"},
       {{"esc.d", d_back}},
       "dialogue name [..\\ESC] holds a path separator",
       "ESC.DLG"},
      {"BEGIN through COMPILE",
       {"--yes", "mymod.tp2"},
       {{"mymod/esc.d", d_begin}, {"mymod.tp2", compile_tp2("esc.d")}},
       "[mymod/esc.d] PARSE ERROR at line 2",
       "../ESC.DLG"},
      {"APPEND to a dialogue in a subdirectory through COMPILE",
       {"--yes", "mymod.tp2"},
       {{"mymod/app.d", d_append}, {"mymod.tp2", compile_tp2("app.d")}, {"sub/esc.dlg", "x"}},
       "dialogue name [sub/ESC] holds a path separator",
       "override/SUB/ESC.DLG"},
      {"a table in a subdirectory of override",
       {"--yes", "mymod.tp2"},
       {{"override/sub/tbl.2da", "2DA V1.0\n0\n"},
        {"mymod.tp2", "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Escape~\n"
                      "APPEND ~sub/tbl.2da~ ~row~\n"}},
       "[sub/tbl.2da] is not the name of a table or script: it holds a path separator",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    fs::create_directories(dir.file("out/deep"));
    fs::create_directories(dir.file("override/sub"));
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    const Files before = game_files(dir);
    const Outcome o = launch(dir, {c.args, ""});
    EXPECT_EQ(o.status, main::run_failed) << o.out;
    EXPECT_TRUE(contains(o.out, c.expected)) << o.out;
    if (c.not_written) {
      EXPECT_FALSE(fs::exists(dir.file(c.not_written)));
    }
    const Files after = game_files(dir);
    EXPECT_TRUE(after == before) << differences(before, after);
  }
}

// A damaged line in Tavik.log: the run stops before it installs anything,
// names the file and the line and says how to mend it, and the log stays as
// it was (a log rebuilt from what could be read would lose the other mods'
// records). With the line taken out, the run installs and every other
// record is kept; the log it replaced is kept beside it.
TEST(Faults, DamagedInstallerLogStopsTheRunAndIsKept) {
  const std::string head =
      "// Log of Currently Installed Tavik Mods\n"
      "// The top of the file is the 'oldest' mod\n"
      "// ~TP2_File~ #language_number #component_number\n";
  const std::string others = "~other.tp2~ #0 #0\n~third.tp2~ #1 #2\n";
  struct Case {
    const char* name;
    std::string damaged;  // the line put between the two records
    int line;             // where the damage is found (the damaged line is 5)
  };
  const Case cases[] = {
      {"half-written line", "~other.tp2~ #0 #", 5},
      {"garbage bytes", std::string("\x01\xff\x00garbage", 11), 5},
      // Found where the open text ends, on the line after.
      {"a tilde left open", "~other.tp2 #0 #1", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    const std::string log = head + "~other.tp2~ #0 #0\n" + c.damaged + "\n~third.tp2~ #1 #2\n";
    dir.write("Tavik.log", log);
    const Files before = game_files(dir);
    const Outcome o = launch(dir, {yes, ""});
    EXPECT_EQ(o.status, main::run_failed) << o.out;
    EXPECT_TRUE(contains(o.out, util::format("ERROR: [Tavik.log] is damaged at line %d: nothing "
                                             "was installed or uninstalled.\n",
                                             c.line)))
        << o.out;
    EXPECT_TRUE(contains(o.out, "remove or mend that line by hand")) << o.out;
    EXPECT_FALSE(contains(o.out, "Installing [First]")) << o.out;
    EXPECT_EQ(dir.read("Tavik.log"), log);
    const Files after = game_files(dir);
    EXPECT_TRUE(after == before) << differences(before, after);

    dir.write("Tavik.log", head + others);
    const Outcome mended = launch(dir, {yes, ""});
    EXPECT_EQ(mended.status, 0) << mended.out;
    EXPECT_EQ(dir.read("Tavik.log"),
              head + others + "~mymod.tp2~ #0 #0\n~mymod.tp2~ #0 #1\n~mymod.tp2~ #0 #2\n");
    EXPECT_EQ(dir.read("Tavik.log.bak"), head + others);
  }
}

// Runs the program with its output going into a pipe that the test closes
// as soon as `seen` has come through (as `| head` does). The program then
// waits at the FIFO `gate` (a mod file, or read by a command of the mod)
// until the test writes `gate_bytes` into it, so everything it prints
// afterwards goes to a pipe nobody reads.
Outcome launch_closing_output(const TempDir& dir, const std::vector<std::string>& args,
                              const std::string& seen, const std::string& gate,
                              const std::string& gate_bytes) {
  const std::string in = dir.write(".stdin", "");
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int fd = ::open(in.c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::setenv("TERM", "xterm", 1);
    std::vector<std::string> words = args;
    words.insert(words.begin(), TAVIK_BINARY);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(TAVIK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!contains(o.out, seen) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Opening the write end succeeds once the program reads the FIFO; a
  // program that ended before (killed by the closed pipe) never does.
  int w = -1;
  int st = 0;
  bool ended = false;
  while (w < 0 && !ended && std::chrono::steady_clock::now() < deadline) {
    w = ::open(dir.file(gate).c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) break;
    ended = ::waitpid(pid, &st, WNOHANG) == pid;
    ::usleep(5000);
  }
  EXPECT_GE(w, 0) << "the program never read " << gate << "; output so far:\n" << o.out;
  if (w >= 0) {
    EXPECT_EQ(::write(w, gate_bytes.data(), gate_bytes.size()),
              static_cast<ssize_t>(gate_bytes.size()));
    ::close(w);
  }
  if (!ended) ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
  return o;
}

// Output through a pipe closed after the first lines: the program is not
// killed in the middle of a component but finishes the run without printing,
// so Tavik.log and the game agree.
TEST(Faults, OutputClosedEarlyLetsTheRunFinish) {
  {
    SCOPED_TRACE("installing");
    // The last component compiles a dialogue: the program waits there while
    // reading the D file.
    const std::string extra = "COMPILE ~mymod/gate.d~\n";
    const std::string d = "BEGIN ~GATE~ IF ~~ THEN BEGIN a SAY ~hi~ IF ~~ THEN EXIT END\n";
    TempDir clean_dir;
    make_game(clean_dir, extra);
    clean_dir.write("mymod/gate.d", d);
    ASSERT_EQ(launch(clean_dir, {yes, ""}).status, 0);
    const Files clean = game_files(clean_dir);
    TempDir dir;
    make_game(dir, extra);
    make_fifo(dir, "mymod/gate.d");
    const Outcome o = launch_closing_output(dir, yes, "\nInstalling [First]\n", "mymod/gate.d", d);
    unmake_fifo(dir, "mymod/gate.d", d);
    EXPECT_EQ(o.signal, 0) << o.out;
    EXPECT_EQ(o.status, 0) << o.out;
    const Files now = game_files(dir);
    EXPECT_TRUE(now == clean) << differences(clean, now);
    EXPECT_EQ(logged_components(dir), (std::set<int>{0, 1, 2}));
    expect_log_and_backups_agree(dir);
  }
  {
    SCOPED_TRACE("uninstalling");
    TempDir dir;
    make_game(dir, "AT_UNINSTALL ~cat mymod/gate >/dev/null~\n");
    const Files original = game_files(dir);
    ASSERT_EQ(launch(dir, {yes, ""}).status, 0);
    make_fifo(dir, "mymod/gate");
    const Outcome o = launch_closing_output(dir, uninstall, "\nRemoving [First]\n", "mymod/gate", "go\n");
    EXPECT_EQ(o.signal, 0) << o.out;
    EXPECT_EQ(o.status, 0) << o.out;
    fs::remove(dir.file("mymod/gate"));
    const Files now = game_files(dir);
    EXPECT_TRUE(now == original) << differences(original, now);
    EXPECT_TRUE(logged_components(dir).empty()) << dir.read("Tavik.log");
    expect_log_and_backups_agree(dir);
  }
}

// Both string tables change as one step. Killed between renaming
// dialog.tlk and dialogf.tlk (the preloaded library kills the program right
// after the first rename), the next run finishes the step from the marker the
// first one left: the new string has one number in both tables, and
// installing again does not add it a second time. Tables already out of step
// on disk are said to be so and are brought level before strings are added.
TEST(Faults, BothStringTablesChangeAsOneStep) {
  const std::vector<std::string> with_tables = {"--yes", "--tlkout", "dialog.tlk", "--ftlkout",
                                                "dialogf.tlk", "mymod.tp2"};
  const std::string said = "a text the game lacks";
  const auto count_of = [&](const std::string& table, const std::string& text) {
    const auto texts = tlk_texts(table);
    return std::count(texts.begin(), texts.end(), text);
  };
  struct Case {
    const char* name;
    std::vector<std::string> male, female;  // the tables before
    bool kill_between;
  };
  const Case cases[] = {
      {"killed between the renames", {"zero", "one", "two"}, {"zero", "one", "two"}, true},
      {"female table shorter on disk", {"zero", "one", "two", "three", "four"}, {"zero", "one"}, false},
      {"male table shorter on disk", {"zero"}, {"zero", "one", "two"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    dir.write("dialog.tlk", tlk_file_of_texts(c.male));
    dir.write("dialogf.tlk", tlk_file_of_texts(c.female));
    dir.write("mymod.tp2", "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Say~\n"
                           "COPY ~mymod/a.itm~ ~override/said.itm~ SAY 0 ~" + said + "~\n");
    const std::size_t level = std::max(c.male.size(), c.female.size());
    if (c.kill_between) {
      Launch l{with_tables, ""};
      l.env = {{"LD_PRELOAD", TAVIK_SYNC_TRACE},
               {"TAVIK_KILL_AFTER_RENAME", "/dialog.tlk"},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
      const Outcome o = launch(dir, l);
      ASSERT_EQ(o.signal, SIGKILL) << o.out;
      EXPECT_EQ(tlk_texts(dir.read("dialog.tlk")).size(), level + 1);
      EXPECT_EQ(tlk_texts(dir.read("dialogf.tlk")).size(), level);
    }
    const Outcome o = launch(dir, {with_tables, ""});
    EXPECT_EQ(o.status, 0) << o.out;
    if (c.kill_between) {
      EXPECT_TRUE(contains(o.out, "the write a stopped run left half done is finished")) << o.out;
    } else {
      EXPECT_TRUE(contains(o.out, util::format("WARNING: [./dialog.tlk] has %d entries and "
                                               "[./dialogf.tlk] has %d: the shorter is padded",
                                               static_cast<int>(c.male.size()),
                                               static_cast<int>(c.female.size()))))
          << o.out;
    }
    const std::string male = dir.read("dialog.tlk"), female = dir.read("dialogf.tlk");
    EXPECT_EQ(tlk_texts(male).size(), level + 1);
    EXPECT_EQ(tlk_texts(female).size(), level + 1);
    EXPECT_EQ(tlk_texts(male)[level], said);
    EXPECT_EQ(tlk_texts(female)[level], said);
    EXPECT_EQ(count_of(male, said), 1);
    EXPECT_EQ(count_of(female, said), 1);
    EXPECT_FALSE(fs::exists(dir.file("dialog.tlk.tavik-pair")));
  }
}

// Bad input ends the run with its message: the failure status with the
// error line, or the option parser's status 2; never a crash, and the game's
// files stay as they were.
TEST(Faults, BadInputGivesAMessageAndACleanEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // written before the run
    int status;
    const char* expected;  // a part of the output
  };
  const std::string binary = std::string("\x01\xff\x00\x7f garbage ~ ", 14);
  const Case cases[] = {
      {"unknown option", {"--frobnicate"}, {}, 2, ": unknown option `--frobnicate'.\n"},
      {"option without its argument", {"--out"}, {}, 2, ": option `--out' needs an argument.\n"},
      {"unterminated script",
       {"--yes", "bad.tp2"},
       {{"bad.tp2", "BACKUP ~mymod/backup~ AUTHOR ~me~ BEGIN ~x~ COPY ~a"}},
       main::run_failed,
       "ERROR: problem parsing TP file [bad.tp2]: "},
      {"syntax error in a script",
       {"--yes", "bad.tp2"},
       {{"bad.tp2", "BACKUP ~mymod/backup~ AUTHOR ~me~ BEGIN ~x~ WRITE_LONG 0 0\n"}},
       main::run_failed,
       "[bad.tp2] PARSE ERROR at line 1 column "},
      {"a number that is not one",
       {"--yes", "bad.tp2"},
       {{"bad.tp2",
         "BACKUP ~mymod/backup~ AUTHOR ~me~ BEGIN ~x~ COPY ~mymod/a.itm~ ~override/q.itm~ "
         "INSERT_BYTES ~ten~ 2\n"}},
       main::run_failed,
       "\tNot An Integer\n"},
      {"binary bytes as a script", {"--yes", "bad.tp2"}, {{"bad.tp2", binary}}, main::run_failed,
       "ERROR: problem parsing TP file [bad.tp2]: "},
      {"damaged installer log",
       {"--yes", "mymod.tp2"},
       {{"Tavik.log", "~mymod.tp2~ #zero #\x01\n"}},
       main::run_failed,
       "ERROR: [Tavik.log] is damaged at line 1: nothing was installed or uninstalled.\n"},
      {"damaged key", {"--yes", "mymod.tp2"}, {{"chitin.key", "KEY V1  " + binary}}, main::run_failed, "\nERROR: "},
      {"damaged string table",
       {"--yes", "mymod.tp2"},
       {{"dialog.tlk", "TLK V1  " + binary}},
       main::run_failed,
       "\nERROR: "},
      {"damaged dialogue argument", {"BAD.DLG"}, {{"BAD.DLG", "DLG V1.0" + binary}}, main::run_failed, "ERROR: "},
      {"missing D file", {"--out", ".", "nothere.d"}, {}, main::run_failed,
       "ERROR: problem loading D file [nothere.d]: "},
      {"unterminated D file",
       {"--out", ".", "bad.d"},
       {{"bad.d", "BEGIN ~X~ IF ~~ THEN BEGIN a SAY ~hello"}},
       main::run_failed,
       "ERROR: problem parsing D file [bad.d]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_game(dir);
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    const Files before = game_files(dir);
    const Outcome o = launch(dir, {c.args, ""});
    EXPECT_EQ(o.signal, 0) << o.out;
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_TRUE(contains(o.out, c.expected)) << o.out;
    EXPECT_FALSE(contains(o.out, "AddressSanitizer")) << o.out;
    if (c.status != 2 && !contains(c.expected, "SUCCESSFULLY")) {
      const Files after = game_files(dir);
      EXPECT_TRUE(after == before) << differences(before, after);
    }
  }
}

}  // namespace
}  // namespace tavik::testing
