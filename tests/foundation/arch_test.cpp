/*
 * Checks the platform layer against the real shell, the process environment and temporary files:
 * rewriting viewer commands, finding game folders, running commands, making temporary files and
 * running exit handlers. Some tests chain view_command or slash_to_backslash into run_command and
 * then judge the result by the exit status and the files left behind. Environment variables are
 * shared by the whole process, so a test that sets one unsets it again before it ends.
 */
#include "foundation/arch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/temp_dir.h"

namespace tavik::arch {
namespace {

TEST(Arch, ViewAndSlashes) {
  struct Case {
    const char* command;
    const char* result;
  };
  // Only the first four letters are matched, in either case, and the rest is kept as it is, so
  // VIEWER becomes notepadER. In REVIEW the letters come later and nothing changes.
  const Case cases[] = {
      {"view readme.txt", "notepad readme.txt"},
      {"VIEW mymod/readme.txt", "notepad mymod/readme.txt"},
      {"VIEWER README.TXT", "notepadER README.TXT"},
      {"REVIEW x", "REVIEW x"},
      {"vie", "vie"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(view_command(c.command), c.result) << c.command;
  EXPECT_EQ(slash_to_backslash("override/x.itm"), "override\\x.itm");
  EXPECT_EQ(slash_to_backslash("a\\b//c"), "a\\b\\\\c");
}

TEST(Arch, GameLocationsComeFromTheEnvironment) {
  // The last part of the key picks the variable: BG2Main.Exe becomes BG2MAIN_EXE behind the
  // TAVIK_APP_PATH_ prefix.
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\BG2Main.Exe";
  ::unsetenv("TAVIK_APP_PATH_BG2MAIN_EXE");
  EXPECT_EQ(registry_value(key), "");
  ::setenv("TAVIK_APP_PATH_BG2MAIN_EXE", "/games/bg2/BG2Main.exe", 1);
  EXPECT_EQ(registry_value(key), "/games/bg2/BG2Main.exe");
  ::setenv("TAVIK_APP_PATH_BG2MAIN_EXE", std::string(8192, 'x').c_str(), 1);
  EXPECT_EQ(registry_value(key), "");  // does not fit the buffer
  ::unsetenv("TAVIK_APP_PATH_BG2MAIN_EXE");
  EXPECT_EQ(registry_value("Software\\Other"), "");

  for (const char* v : {"TAVIK_APP_PATH_BGMAIN_EXE", "TAVIK_APP_PATH_IDMAIN_EXE",
                        "TAVIK_APP_PATH_TORMENT_EXE"})
    ::unsetenv(v);
  // None of the four variables is set here, so the list holds plain "." entries, duplicates kept,
  // and then the fixed install path.
  EXPECT_EQ(default_game_dirs(), (std::vector<std::string>{
                                     ".", ".", ".", ".",
                                     "C:\\Program Files\\Black Isle\\BGII - SoA\\"}));
}

TEST(Arch, CommandsRunThroughTheShellWithSlashes) {
  testing::TempDir dir;
  // Stored commands carry Windows separators.
  EXPECT_EQ(run_command(slash_to_backslash("printf hi > " + dir.file("out.txt"))), 0);
  EXPECT_EQ(dir.read("out.txt"), "hi");
  // The exit code arrives decoded: 3, not the 768 that a raw wait status would hold on Linux.
  EXPECT_EQ(run_command("exit 3"), 3);
}

// A command may rewrite a file the program has mapped (a string table):
// what the program read stays as it was.
TEST(Arch, CommandsLeaveMappedFilesAsTheyWereRead) {
  testing::TempDir dir;
  // 50000 bytes take 13 pages of 4 KiB, so a view still tied to the file would lose its content
  // once the command shrinks the file to one byte.
  const std::string bytes(50000, 'm');
  dir.write("dialog.tlk", bytes);
  const char* view = nullptr;
  std::size_t size = 0;
  std::FILE* quiet = std::tmpfile();
  util::set_console(quiet);
  // The first callback offers no buffer. The bytes come through the second one, whose pointer is
  // kept after the call and must be given back with unmap_file.
  util::load_file_mapped(
      dir.file("dialog.tlk"), 1, [](std::size_t) -> char* { return nullptr; },
      [&](const char* b, std::size_t n) {
        view = b;
        size = n;
      });
  // Reset before the stream is closed, so that no later message goes to a closed FILE.
  util::set_console(nullptr);
  std::fclose(quiet);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(run_command("printf x >" + dir.file("dialog.tlk")), 0);
  EXPECT_EQ(dir.read("dialog.tlk"), "x");
  EXPECT_EQ(std::string_view(view, size), bytes);
  util::unmap_file(view, size);
}

TEST(Arch, ViewerCommandsUseTheConfiguredViewerOrNothing) {
  testing::TempDir dir;
  std::string readme = dir.write("readme.txt", "read me");
  ::unsetenv("TAVIK_VIEWER");
  // With no viewer set the command counts as a success but the shell never sees it: not even the
  // redirection happens, so file a is not created.
  EXPECT_EQ(run_command(view_command("VIEW " + readme + " > " + dir.file("a"))), 0);
  EXPECT_FALSE(util::file_exists(dir.file("a")));
  ::setenv("TAVIK_VIEWER", "cat", 1);
  // VIEW first becomes notepad, and run_command then puts the configured viewer in its place, so
  // cat copies the text into b.
  EXPECT_EQ(run_command(view_command("VIEW " + readme + " > " + dir.file("b"))), 0);
  ::unsetenv("TAVIK_VIEWER");
  EXPECT_EQ(dir.read("b"), "read me");
}

TEST(Arch, TemporaryFilesAreUniqueAndNamedAsAsked) {
  testing::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  TempFile a = make_temp_file("Tavik_", ".BIFF");
  TempFile b = make_temp_file("Tavik_", ".BIFF");
  ::unsetenv("TMPDIR");
  ASSERT_NE(a.file, nullptr);
  ASSERT_NE(b.file, nullptr);
  EXPECT_NE(a.path, b.path);
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(a.path.rfind(dir.path() + "/Tavik_", 0), 0u);
  EXPECT_EQ(a.path.substr(a.path.size() - 5), ".BIFF");
  std::fputs("x", a.file);
  std::fclose(a.file);
  std::fclose(b.file);
  EXPECT_EQ(util::file_size(a.path), 1);
}

TEST(Arch, ExitHandlersRunNewestFirstOnce) {
  std::vector<int> ran;
  at_program_exit([&] { ran.push_back(1); });
  at_program_exit([] { throw util::Failure("ignored"); });
  at_program_exit([&] { ran.push_back(3); });
  // Handler 3 runs first, then the throwing one, whose failure is swallowed, then 1. The second
  // call finds nothing left to run. The handlers refer to the local vector, so they have to run
  // before this test returns.
  run_exit_handlers();
  run_exit_handlers();
  EXPECT_EQ(ran, (std::vector<int>{3, 1}));
}

}  // namespace
}  // namespace tavik::arch
