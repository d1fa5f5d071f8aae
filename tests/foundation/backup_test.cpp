/*
 * Writes files through the backup layer in temporary folders and checks the record of touched
 * files, the saved copies, the messages and the permissions left behind. A backup test sets a
 * directory, writes, and clears the directory before it reads the record. The set of files already
 * saved lasts for that span, so setting a directory again starts afresh. Directory and console are
 * global state: the first must be cleared by hand, the second is restored when the Console object
 * goes.
 */
#include "foundation/backup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::Console;
using testing::read_file;
using testing::TempDir;

TEST(Backup, RecordsEachFileOnceUnderItsFirstSpelling) {
  TempDir dir;
  Console console;
  dir.write("game/override/X.ITM", "old");
  // Only the parent folder is made here; the numbered folder inside it is left to the backup code.
  std::filesystem::create_directories(dir.file("backup"));
  const std::string game = dir.file("game");
  set_backup_dir(dir.file("backup"), 3);

  write_whole_file(game + "/override/X.ITM", "new1");
  write_whole_file(game + "\\OVERRIDE\\x.itm", "new2");  // the same file, spelled otherwise
  {
    OutFile f = prepare_to_write(game + "/override/NEW.ITM", true);  // did not exist
    f.write("n");
    f.close();
  }
  write_whole_file(game + "/override/NEW.ITM", "n2");
  clear_backup_dir();

  // Four writes give two lines, in the order of the first writes. NEW.ITM is listed but has no
  // copy, which is how a file that did not exist before shows up.
  EXPECT_EQ(dir.read("backup/3/UNINSTALL.3"),
            game + "/override/X.ITM\n" + game + "/override/NEW.ITM\n");
  EXPECT_EQ(dir.read("backup/3/X.ITM"), "old");  // the state before the first write
  EXPECT_FALSE(std::filesystem::exists(dir.file("backup/3/NEW.ITM")));
  EXPECT_EQ(dir.read("game/override/X.ITM"), "new2");
  EXPECT_EQ(dir.read("game/override/NEW.ITM"), "n2");
  // Only the first write of X.ITM prints anything. The 3 bytes are the text "old".
  EXPECT_EQ(console.take(), "[" + game + "/override/X.ITM] loaded, 3 bytes\n[" + game +
                                "/override/X.ITM] backed up to [" + dir.file("backup") +
                                "/3/X.ITM]\n");

  // The next component starts with an empty set and its own record.
  set_backup_dir(dir.file("backup"), 4);
  write_whole_file(game + "/override/X.ITM", "new3");
  clear_backup_dir();
  EXPECT_EQ(dir.read("backup/4/UNINSTALL.4"), game + "/override/X.ITM\n");
  // The copy holds the state in which component 3 left the file, not the original "old".
  EXPECT_EQ(dir.read("backup/4/X.ITM"), "new2");
  console.take();
}

TEST(Backup, FilesOfOneBaseNameKeepTheirOwnCopies) {
  TempDir dir;
  Console console;
  dir.write("a/SPELL.2DA", "from a");
  dir.write("b/spell.2da", "from b");
  std::filesystem::create_directories(dir.file("bak"));
  set_backup_dir(dir.file("bak"), 0);
  write_whole_file(dir.file("a/SPELL.2DA"), "x");
  write_whole_file(dir.file("b/spell.2da"), "y");
  clear_backup_dir();
  const std::vector<std::string> record = {dir.file("a/SPELL.2DA"), dir.file("b/spell.2da")};
  EXPECT_EQ(dir.read("bak/0/UNINSTALL.0"), record[0] + "\n" + record[1] + "\n");
  // The names are worked out from the folder and the record alone, in the order of the record, and
  // must lead to the very files the writes made. The second name is not spelled out here; only its
  // content is checked.
  const auto copies = backup_copy_names(dir.file("bak/0"), record);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], dir.file("bak/0/SPELL.2DA"));  // a single file keeps the plain name
  EXPECT_EQ(read_file(copies[0]), "from a");
  EXPECT_EQ(read_file(copies[1]), "from b");
  console.take();
}

TEST(Backup, UnopenableRecordWarnsAndStillCopies) {
  TempDir dir;
  Console console;
  dir.write("f.txt", "before");
  // A record that cannot be opened is reported but does not throw, so the caller goes on.
  set_backup_dir(dir.file("missing-parent"), 1);  // the parent is not created
  EXPECT_EQ(console.take(), "WARNING: unable to open [" + dir.file("missing-parent") +
                                "/1/UNINSTALL.1]: No such file or directory\n"
                                "Will be unable to UNINSTALL later.\n");
  clear_backup_dir();
  set_backup_dir_only(dir.file("only"));
  // The folder has to exist only when the first copy is made, so it may be created after it was
  // set. Copies go straight into it, without a numbered folder.
  std::filesystem::create_directories(dir.file("only"));
  write_whole_file(dir.file("f.txt"), "after");
  clear_backup_dir();
  EXPECT_EQ(dir.read("only/f.txt"), "before");
  console.take();
}

TEST(PrepareToWrite, MakesReadOnlyFilesWritable) {
  TempDir dir;
  Console console;
  std::string p = dir.write("ro.itm", "old");
  // With only this bit set, an ordinary user's plain open for writing would be refused.
  std::filesystem::permissions(p, std::filesystem::perms::owner_read);
  OutFile f = prepare_to_write(p, false);
  f.write("new");
  f.close();
  EXPECT_EQ(dir.read("ro.itm"), "new");
  EXPECT_EQ(console.take(), "");
}

// The file made writable is the one on disk, whatever spelling reaches it.
// It is writable for its owner only while it is open, and read-only again
// once closed; never writable for everyone.
TEST(PrepareToWrite, WritesAReadOnlyFileUnderAnySpellingAndKeepsItsBits) {
  namespace fs = std::filesystem;
  // Each spelling starts from a fresh folder, so the text left by one round cannot make the next
  // one pass.
  for (const char* asked : {"Sub/ro.itm", "SUB/RO.ITM", "sub\\Ro.Itm"}) {
    TempDir dir;
    Console console;
    const std::string p = dir.write("Sub/ro.itm", "old");
    fs::permissions(p, fs::perms::owner_read);
    OutFile f = prepare_to_write(dir.path() + "/" + asked, false);
    f.write("new");
    f.close();
    EXPECT_EQ(dir.read("Sub/ro.itm"), "new") << asked;
    // The whole set of bits is compared, so a write bit left behind for anyone fails here.
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read) << asked;
    // On a disk that tells case apart, a spelling taken literally would leave a second file or
    // folder beside the real one.
    EXPECT_FALSE(fs::exists(dir.file("Sub/RO.ITM")) || fs::exists(dir.file("sub"))) << asked;
    EXPECT_EQ(console.take(), "") << asked;
  }
}

}  // namespace
}  // namespace tavik::util
