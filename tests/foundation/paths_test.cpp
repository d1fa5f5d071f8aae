/*
 * Checks how names are taken apart and how a name in any letter case, with either slash, is
 * matched to what is on disk. The lookup tests first ask for a name, so that a directory's listing
 * may be remembered, then change the directory and ask again to catch a stale answer. Changes are
 * made both through the program's own functions and behind its back with TempDir and
 * std::filesystem. The tests need a file system that tells letter case apart, since some keep two
 * spellings of one name side by side.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "console.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::Console;
using testing::read_file;
using testing::TempDir;

// The dot itself is dropped, and a name without one gets an empty extension. Directories are not
// considered, so "dir.d/file" is cut inside its directory name.
TEST(SplitExt, AtTheLastDotAnywhere) {
  EXPECT_EQ(split_ext("a.b.c"), std::make_pair(std::string("a.b"), std::string("c")));
  EXPECT_EQ(split_ext("plain"), std::make_pair(std::string("plain"), std::string()));
  EXPECT_EQ(split_ext("dir.d/file"), std::make_pair(std::string("dir"), std::string("d/file")));
}

// Both slashes and a drive's colon end the directory part. A relative name with directories, such
// as "sub/dir\\FILE.D", is still implicit; a leading slash, a drive, "./" or "..\\" makes it
// explicit.
TEST(PathNames, BaseNamesAndWhereANameIsLookedFor) {
  struct Case {
    const char* name;
    const char* base;
    bool implicit;
  };
  const Case cases[] = {
      {"RIDDLER", "RIDDLER", true},
      {"sub/dir\\FILE.D", "FILE.D", true},
      {"C:\\GAMES\\Setup-My.exe", "Setup-My.exe", false},
      {"c:Setup-My.exe", "Setup-My.exe", false},
      {"/abs/x.d", "x.d", false},
      {"\\abs\\x.d", "x.d", false},
      {"./x.d", "x.d", false},
      {"..\\x.d", "x.d", false},
      {".x.d", ".x.d", true},
      // A drive is a letter: "1:" is part of a name looked for as usual.
      {"1:x.d", "x.d", true},
      {"dir/", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_name(c.name), c.base);
    EXPECT_EQ(is_implicit_path(c.name), c.implicit);
  }
}

// Only the last extension is replaced, and unlike split_ext a dot in the directory part does not
// count: "a.dir\\x" fails.
TEST(PathNames, TraFileBesideADFile) {
  EXPECT_EQ(tra_name_of("out/FOO.D"), "out/FOO.TRA");
  EXPECT_EQ(tra_name_of("out/foo.bar.d"), "out/foo.bar.TRA");
  EXPECT_EQ(tra_name_of("a.dir\\x.d"), "a.dir\\x.TRA");
  for (const char* bad : {"out/FOO", "./x", "a.dir\\x"}) {
    SCOPED_TRACE(bad);
    try {
      tra_name_of(bad);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()),
                std::string("[") + bad + "] has no extension to replace with .TRA");
    }
  }
}

TEST(ResolvePath, FindsAnyLetterCaseAndBackslashes) {
  TempDir dir;
  Console console;
  dir.write("Game/Override/Riddler.dlg", "r");
  const std::string g = dir.path();
  struct Case {
    std::string asked, found;
  };
  // Parts that exist take their spelling on disk and a missing last part stays as asked, so a new
  // file lands in the existing directory. When a directory is missing too, as in "/none/x", the
  // name comes back unchanged.
  const Case cases[] = {
      {g + "/Game/Override/Riddler.dlg", g + "/Game/Override/Riddler.dlg"},
      {g + "/GAME/override/RIDDLER.DLG", g + "/Game/Override/Riddler.dlg"},
      {g + "/game\\OVERRIDE\\riddler.dlg", g + "/Game/Override/Riddler.dlg"},
      {g + "/game/override/NEW.ITM", g + "/Game/Override/NEW.ITM"},  // for writing
      {g + "/none/x", g + "/none/x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_path(c.asked), c.found) << c.asked;
  EXPECT_EQ(file_size(g + "/GAME/OVERRIDE/RIDDLER.DLG"), 1);
  EXPECT_TRUE(is_directory(g + "\\game\\override"));
  EXPECT_EQ(load_file(g + "/game/override/riddler.dlg"), "r");
  console.take();

  // Files made after a directory was listed are found too.
  dir.write("Game/Override/Later.itm", "l");
  EXPECT_EQ(resolve_path(g + "/GAME/OVERRIDE/LATER.ITM"), g + "/Game/Override/Later.itm");
  // The write resolves its directory as well: the file goes into Game/Override under the name
  // given, not into a new lower-case directory.
  write_whole_file(g + "/game/override/MINE.ITM", "m");
  EXPECT_EQ(dir.read("Game/Override/MINE.ITM"), "m");
  EXPECT_EQ(resolve_path(g + "/game/override/mine.itm"), g + "/Game/Override/MINE.ITM");
}

// One look answers existence, kind, size and permission bits, under any
// spelling of the name.
TEST(FileStatus, TellsWhatTheSeparateTestsTell) {
  TempDir dir;
  dir.write("Game/Override/Riddler.dlg", "riddle");
  dir.write("Game/Override/empty.itm", "");
  const std::string g = dir.path();
  // The mode is set explicitly because the one a new file gets depends on the process's umask.
  ASSERT_EQ(::chmod((g + "/Game/Override/Riddler.dlg").c_str(), 0640), 0);
  // The names cover a file, an empty file, a directory, a missing file, a missing directory and
  // the empty name.
  for (const std::string& name :
       {g + "/GAME/override/RIDDLER.DLG", g + "/game\\OVERRIDE\\EMPTY.ITM", g + "/game/OVERRIDE",
        g + "/game/override/none.itm", g + "/none/x", std::string()}) {
    const FileStatus st = file_status(name);
    EXPECT_EQ(st.exists, file_exists(name)) << name;
    EXPECT_EQ(st.directory, is_directory(name)) << name;
    EXPECT_EQ(st.size, file_size(name)) << name;
    EXPECT_EQ(st.mode, file_mode(name)) << name;
  }
  // Fixed values are checked too, since the comparisons above would also hold if both sides were
  // wrong in the same way.
  EXPECT_EQ(file_status(g + "/GAME/override/RIDDLER.DLG").mode, 0640);
  EXPECT_EQ(file_status(g + "/GAME/override/RIDDLER.DLG").size, 6);
}

TEST(ResolvePath, DemoGameFilesInAnyCase) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  const std::string demo = shared + "/games/demo";
  // This must hold first: a missing file has size 0, so the comparison below would pass with
  // neither name found.
  ASSERT_GT(file_size(demo + "/chitin.key"), 0);
  EXPECT_EQ(file_size(demo + "/CHITIN.KEY"), file_size(demo + "/chitin.key"));
  EXPECT_EQ(resolve_path(demo + "\\DIALOG.TLK"), demo + "/dialog.tlk");
  EXPECT_TRUE(is_directory(demo + "/OVERRIDE"));
}

// Smallest means by byte value: "B" (0x42) comes before "b" (0x62), so "b.Txt", which matches
// neither name exactly, finds B.TXT.
TEST(ResolvePath, SeveralSpellingsGiveTheSmallest) {
  TempDir dir;
  dir.write("d/b.txt", "1");
  dir.write("d/B.TXT", "2");
  EXPECT_EQ(resolve_path(dir.file("D/b.Txt")), dir.file("d/B.TXT"));
  EXPECT_EQ(resolve_path(dir.file("d/b.txt")), dir.file("d/b.txt"));  // the exact name first
}

// The program's own creates, renames and removals show in the next lookups
// at once, while the listing stays remembered; changes from outside are
// still seen.
TEST(ResolvePath, FollowsOwnChangesAndOutsideOnes) {
  TempDir dir;
  Console console;
  dir.write("d/b.txt", "1");
  dir.write("d/B.TXT", "2");
  dir.write("d/old.itm", "o");
  const std::string d = dir.file("d");
  EXPECT_EQ(resolve_path(d + "/OLD.ITM"), d + "/old.itm");

  write_whole_file(d + "/New.itm", "n");
  EXPECT_EQ(resolve_path(d + "/NEW.ITM"), d + "/New.itm");
  // The temporary file the write went through is gone.
  EXPECT_FALSE(file_exists(d + "/NEW.ITM" + temp_name_for("")));
  EXPECT_FALSE(file_exists(d + "/New.itm" + temp_name_for("")));

  EXPECT_EQ(remove_file(d + "/New.itm"), 0);
  EXPECT_FALSE(file_exists(d + "/new.itm"));
  EXPECT_EQ(resolve_path(d + "/NEW.ITM"), d + "/NEW.ITM");  // where it would be created
  // A second removal reports failure by its return value and errno, not by throwing.
  EXPECT_EQ(remove_file(d + "/New.itm"), -1);
  EXPECT_EQ(errno, ENOENT);

  // Of two spellings that fold alike, removing one leaves the other.
  EXPECT_EQ(resolve_path(d + "/b.Txt"), d + "/B.TXT");
  EXPECT_EQ(remove_file(d + "/B.TXT"), 0);
  EXPECT_EQ(resolve_path(d + "/b.Txt"), d + "/b.txt");

  // Removing a directory forgets what was remembered below it.
  dir.write("d/sub/x.itm", "x");
  EXPECT_EQ(resolve_path(d + "/SUB/X.ITM"), d + "/sub/x.itm");
  // The file is removed without the program's knowledge, leaving an empty directory for
  // remove_file, which handles directories as well as files.
  std::filesystem::remove(dir.file("d/sub/x.itm"));
  EXPECT_EQ(remove_file(d + "/sub"), 0);
  // The new directory differs from the removed one in case, so an entry left over for "sub" would
  // give the wrong path below.
  dir.write("d/Sub/Y.itm", "y");
  EXPECT_EQ(resolve_path(d + "/SUB/y.ITM"), d + "/Sub/Y.itm");

  // Written and removed by someone else.
  std::filesystem::remove(dir.file("d/old.itm"));
  dir.write("d/Other.itm", "x");
  EXPECT_FALSE(file_exists(d + "/OLD.ITM"));
  EXPECT_EQ(resolve_path(d + "/other.ITM"), d + "/Other.itm");

  // Directories found missing are found once they are made, in any case,
  // by this program or another.
  EXPECT_FALSE(file_exists(d + "/CD1/data/a.bif"));
  // Asking twice lets a miss that was remembered the first time come into play before the
  // directories are made.
  EXPECT_FALSE(file_exists(d + "/CD1/data/a.bif"));
  std::filesystem::create_directories(dir.file("d/cd1/Data"));
  dir.write("d/cd1/Data/A.BIF", "a");
  EXPECT_EQ(resolve_path(d + "/CD1/data/a.bif"), d + "/cd1/Data/A.BIF");
  std::filesystem::create_directories(dir.file("d/mod"));
  EXPECT_FALSE(file_exists(d + "/mod/0/UNINSTALL.0"));
  set_backup_dir(d + "/mod", 0);
  // The capitals in the answer prove that set_backup_dir made the file, because a missing last
  // part would come back as "uninstall.0".
  EXPECT_EQ(resolve_path(d + "/MOD/0/uninstall.0"), d + "/mod/0/UNINSTALL.0");
  close_uninstall_record();
  console.take();
}

}  // namespace
}  // namespace tavik::util
