/*
 * Checks the helpers the rest of the program reads and writes files with: byte fields, number and
 * letter-case parsing, loading and mapping, console and log messages, backups before a write, and
 * path lookup in any letter case. Tests work on real files in a TempDir and compare exact bytes
 * and exact message text. The console stream, log, command line and backup directory are state
 * shared by the whole process, so a test that sets one also has to let go of it. Console captures
 * the printed messages, and each take() starts a new stretch of output, so the order of calls and
 * takes matters.
 */
#include "foundation/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(Fields, ReadLittleEndianAndRefusePastTheEnd) {
  std::string b = "\x01\x02\x03\x04\xff";
  EXPECT_EQ(byte_at(b, 4), 0xff);
  EXPECT_EQ(short_at(b, 0), 0x0201);
  EXPECT_EQ(int_at(b, 0), 0x04030201);
  // The length is given so that the string is built from exactly four bytes. The same bytes read
  // as 4294967295 through int32_at and as -1 through int_at, so the two differ only in sign.
  EXPECT_EQ(int32_at(std::string("\xff\xff\xff\xff", 4)), 0xffffffffu);
  EXPECT_EQ(int_at(std::string("\xff\xff\xff\xff", 4)), -1);
  // Four bytes from offset 2 would end at index 5, but the last index is 4, so a field that lies
  // only partly inside the string is refused too.
  EXPECT_THROW(int_at(b, 2), Failure);
  EXPECT_THROW(byte_at(b, 5), Failure);
  // The largest offset plus the width of 2 wraps round to 1, so a bounds check that adds before
  // comparing would let this through.
  EXPECT_THROW(short_at(b, static_cast<std::size_t>(-1)), Failure);
  EXPECT_EQ(int_to_bytes(-1), std::string("\xff\xff\xff\xff", 4));
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345, stored low byte first as 45 23. No
  // range error is raised.
  EXPECT_EQ(short_to_bytes(0x12345), std::string("\x45\x23", 2));
}

TEST(Fields, FixedSizeTextAndTextAt) {
  // Short text is filled up with zero bytes and long text is cut. The expected string needs its
  // explicit length, since a plain literal would end at the first zero.
  EXPECT_EQ(fixed_size_text("AR0602", 8), std::string("AR0602\0\0", 8));
  EXPECT_EQ(fixed_size_text("AR0602", 4), "AR06");
  // Reading stops at the first zero byte or at the end of the field, so text that fills all 8
  // bytes needs no terminator.
  EXPECT_EQ(text_at(std::string("AR0602\0\0", 8), 0, 8), "AR0602");
  EXPECT_EQ(text_at("ABCDEFGH", 0, 8), "ABCDEFGH");
}

TEST(SplitExt, AtTheLastDotAnywhere) {
  EXPECT_EQ(split_ext("a.b.c"), std::make_pair(std::string("a.b"), std::string("c")));
  EXPECT_EQ(split_ext("plain"), std::make_pair(std::string("plain"), std::string()));
  // The directory part gets no special treatment: a dot in a directory name splits the path there
  // and the "extension" then contains a slash. Callers with full paths must allow for this.
  EXPECT_EQ(split_ext("dir.d/file"), std::make_pair(std::string("dir"), std::string("d/file")));
}

TEST(IntOfText, BasesUnderscoresAndRefusals) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  // Underscores may follow a digit, even doubled or at the end, but may not come first or directly
  // after a base prefix. Values must fit a signed 64-bit integer and are refused rather than
  // wrapped: 0x1_0000_0000_0000_0000 is 2^64 and gives no value, not 0. The lowest value is
  // written as a subtraction because 9223372036854775808 does not fit in a long long literal.
  const Case cases[] = {
      {"0", 0},        {"42", 42},        {"-7", -7},          {"007", 7},
      {"0x1F", 31},    {"0XfF", 255},     {"0o17", 15},        {"0O7", 7},
      {"0b101", 5},    {"0B1", 1},        {"-0x10", -16},      {"1_000", 1000},
      {"1__0_", 10},   {"0x_1", {}},      {"_1", {}},          {"", {}},
      {"-", {}},       {"+5", {}},        {" 5", {}},          {"5 ", {}},
      {"0x", {}},      {"0b102", {}},     {"0o8", {}},         {"12a", {}},
      {"0xg", {}},     {"--1", {}},       {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", {}},        {"0x1_0000_0000_0000_0000", {}},
      {"0xFFFFFFFF", 4294967295LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int_of_text(c.text), c.value);
  }
}

TEST(Case, FoldsLatin1Letters) {
  // Latin-1 letters differ from their capitals by 0x20, as 0xe0 and 0xc0 do. The exceptions are
  // 0xf7 and 0xd7, which are the division and multiplication signs, and 0xff, whose capital is not
  // in Latin-1; these must stay unchanged.
  EXPECT_EQ(upper("abz\xe0\xfe\xf7\xff"), "ABZ\xc0\xde\xf7\xff");
  EXPECT_EQ(lower("ABZ\xc0\xde\xd7"), "abz\xe0\xfe\xd7");
}

TEST(LoadFile, EmptyAndMissing) {
  TempDir dir;
  dir.write("empty", "");
  EXPECT_EQ(load_file(dir.file("empty")), "");
  EXPECT_THROW(load_file(dir.file("missing")), Failure);
  // A size of 0 therefore does not tell a missing file from an empty one, while load_file does.
  EXPECT_EQ(file_size(dir.file("missing")), 0);
}

// Console output of the messages, collected in a temporary file.
class Console {
 public:
  Console() : f_(std::tmpfile()) { set_console(f_); }
  ~Console() {
    // The shared console pointer is let go before the stream is closed, so that no later message
    // is written to a closed stream.
    set_console(nullptr);
    std::fclose(f_);
  }
  // What was printed since the last call.
  std::string take() {
    std::fflush(f_);
    long end = std::ftell(f_);
    std::string out(static_cast<std::size_t>(end - taken_), '\0');
    // C requires a repositioning call between writing and reading on the same stream, and this one
    // also goes back to the first byte not yet taken.
    std::fseek(f_, taken_, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), f_));
    // Back to the end, so that the next message is appended and the next ftell gives the full
    // length.
    std::fseek(f_, 0, SEEK_END);
    taken_ = end;
    return out;
  }

 private:
  // Owned here and closed by the destructor; set_console only borrows it.
  std::FILE* f_;
  // Offset of the first byte that take() has not returned yet.
  long taken_ = 0;
};

TEST(LoadFile, MessagesAndTheSizeLimit) {
  TempDir dir;
  Console console;
  dir.write("empty", "");
  dir.write("limit", "");
  dir.write("over", "");
  // Growing an empty file fills it with zero bytes, which gives the two sizes on either side of
  // the limit without writing 16 MB from the test. The limit itself is still accepted.
  std::filesystem::resize_file(dir.file("limit"), 16777211);
  std::filesystem::resize_file(dir.file("over"), 16777212);

  EXPECT_EQ(load_file(dir.file("empty")), "");
  EXPECT_EQ(console.take(), "WARNING: [" + dir.file("empty") + "] is a 0 byte file\n[" +
                                dir.file("empty") + "] loaded, 0 bytes\n");

  EXPECT_EQ(load_file(dir.file("limit")).size(), 16777211u);
  EXPECT_EQ(console.take(), "[" + dir.file("limit") + "] loaded, 16777211 bytes\n");

  // Caught by hand because the text of the exception is checked as well: it has no brackets and no
  // ERROR prefix, unlike the console lines below.
  try {
    load_file(dir.file("over"));
    ADD_FAILURE() << "loaded";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "error loading " + dir.file("over"));
  }
  EXPECT_EQ(console.take(),
            "ERROR: [" + dir.file("over") + "] has size 16777212: TOO BIG FOR TAVIK (max "
            "16777211)\nERROR: error loading [" + dir.file("over") + "]\n");

  // The same without the limit.
  EXPECT_EQ(load_file_any_size(dir.file("over")).size(), 16777212u);
  EXPECT_EQ(console.take(), "[" + dir.file("over") + "] loaded, 16777212 bytes\n");
  EXPECT_THROW(load_file_any_size(dir.file("missing")), Failure);
  EXPECT_EQ(console.take(), "ERROR: error loading [" + dir.file("missing") + "]\n");

  EXPECT_THROW(load_file(dir.file("missing")), Failure);
  EXPECT_EQ(console.take(), "ERROR: error loading [" + dir.file("missing") + "]\n");
  EXPECT_THROW(load_file(dir.path()), Failure);  // a directory is no file
  console.take();
}

// A file of the threshold's size or more is mapped, a smaller one read; a
// mapping detached before another program rewrites the file in place keeps
// the bytes as they were read.
TEST(LoadFileMapped, MapsLargeFilesAndDetachedMappingsKeepTheirBytes) {
  TempDir dir;
  Console console;
  const std::string big(100000, 'b');
  dir.write("big", big);
  dir.write("small", "small");
  std::string read;
  const char* view = nullptr;
  std::size_t view_size = 0;
  // Both results are cleared before each load, so afterwards the one that is filled shows which
  // way the file came in: through the buffer callback or through the mapped view.
  const auto load = [&](const std::string& name) {
    read.clear();
    view = nullptr;
    load_file_mapped(
        dir.file(name), 4096,
        [&](std::size_t n) {
          read.resize(n);
          return read.data();
        },
        [&](const char* bytes, std::size_t n) {
          view = bytes;
          view_size = n;
        });
  };

  load("small");
  EXPECT_EQ(read, "small");
  EXPECT_EQ(view, nullptr);
  load("big");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string_view(view, view_size), big);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(console.take(), "[" + dir.file("small") + "] loaded, 5 bytes\n[" + dir.file("big") +
                                "] loaded, 100000 bytes\n");

  detach_mapped_files();
  {
    // Opened for update without truncating, so the bytes change in the very file that was mapped.
    // A mapping still tied to the file could show "changed" at its start.
    std::FILE* f = std::fopen(dir.file("big").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("changed", f);
    std::fclose(f);
  }
  // Only 10 of the 100000 bytes remain, so pages still backed by the file would now be lost. The
  // comparison below reads every byte of the view.
  std::filesystem::resize_file(dir.file("big"), 10);
  EXPECT_EQ(std::string_view(view, view_size), big);
  unmap_file(view, view_size);
}

// A mapped file cut short under the program: reading the lost pages stops
// the program with a message naming the file, not with a crash.
TEST(LoadFileMappedDeathTest, FileCutShortStopsWithAMessage) {
  TempDir dir;
  dir.write("cut", std::string(100000, 'c'));
  const char* view = nullptr;
  std::size_t view_size = 0;
  {
    // This console ends with the block, before the death test, so the message of the dying child
    // does not disappear into the temporary file.
    Console console;
    load_file_mapped(
        dir.file("cut"), 1, [](std::size_t) -> char* { return nullptr; },
        [&](const char* bytes, std::size_t n) {
          view = bytes;
          view_size = n;
        });
  }
  ASSERT_NE(view, nullptr);
  // The statement runs in a child process. Standard output is joined to standard error there
  // because the pattern is matched against standard error only, and the volatile read keeps the
  // compiler from dropping the access that hits the lost page. The parent never reads the view
  // after this.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::filesystem::resize_file(dir.file("cut"), 0);
        volatile char last = view[view_size - 1];
        (void)last;
      },
      ::testing::ExitedWithCode(1),
      "ERROR: \\[.*cut\\] changed or could not be read while in use");
  unmap_file(view, view_size);
}

TEST(ReadExactly, ShortFileFailsNamingTheCounts) {
  std::FILE* f = std::tmpfile();
  std::fputs("abc", f);
  // Puts the position back at the start; without it the read would begin after the three bytes
  // just written.
  std::rewind(f);
  char buf[8];
  try {
    read_exactly(5, f, buf, "x.bif");
    ADD_FAILURE() << "read";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), "read 3 of 5 bytes from [x.bif]");
  }
  std::fclose(f);
}

TEST(Messages, RoutesWithAndWithoutLog) {
  TempDir dir;
  Console console;
  log_and_print("a %d\n", 1);
  log_or_print("b %s\n", b(true));
  log_only("c\n");
  EXPECT_EQ(console.take(), "a 1\nb true\n");  // no log: log_only disappears

  // Set before the log is opened, because the head of the log quotes the command line.
  set_command_line({"tavik", "--log", "my.log", "x.d"});
  set_log_file(dir.file("my.log"));
  EXPECT_EQ(log_file_name(), dir.file("my.log"));
  log_and_print("%-6s|%3d|%.2s\n", "ab", 7, "xyz");
  log_or_print("detail\n");
  log_only("only\n");
  // With a log open only log_and_print still reaches the console; all three reach the log, as the
  // file's content shows below.
  EXPECT_EQ(console.take(), "ab    |  7|xy\n");
  close_log();
  EXPECT_EQ(dir.read("my.log"),
            "Tavik v 89 Log\n\n tavik --log my.log x.d\nab    |  7|xy\ndetail\nonly\n");

  // A log that cannot be opened is a warning, not an exception, and leaves logging off.
  set_log_file(dir.file("no/such/dir/x.log"));
  EXPECT_EQ(console.take(), "WARNING: unable to open log file [" + dir.file("no/such/dir/x.log") +
                                "]: No such file or directory");
  EXPECT_FALSE(log_is_open());
  set_command_line({});
}

TEST(Backup, RecordsEachFileOnceUnderItsFirstSpelling) {
  TempDir dir;
  Console console;
  dir.write("game/override/X.ITM", "old");
  std::filesystem::create_directories(dir.file("backup"));
  const std::string game = dir.file("game");
  set_backup_dir(dir.file("backup"), 3);

  write_whole_file(game + "/override/X.ITM", "new1");
  // Backslashes and letter case must not make this look like a new file: a second copy would hold
  // "new1" and replace the true original in the backup.
  write_whole_file(game + "\\OVERRIDE\\x.itm", "new2");  // the same file, spelled otherwise
  {
    OutFile f = prepare_to_write(game + "/override/NEW.ITM", true);  // did not exist
    f.write("n");
    f.close();
  }
  write_whole_file(game + "/override/NEW.ITM", "n2");
  clear_backup_dir();

  // The record lists files in the order of their first write. NEW.ITM is listed although it has no
  // copy, which is how a file that did not exist before is told from one that was overwritten.
  EXPECT_EQ(dir.read("backup/3/UNINSTALL.3"),
            game + "/override/X.ITM\n" + game + "/override/NEW.ITM\n");
  EXPECT_EQ(dir.read("backup/3/X.ITM"), "old");  // the state before the first write
  EXPECT_FALSE(std::filesystem::exists(dir.file("backup/3/NEW.ITM")));
  EXPECT_EQ(dir.read("game/override/X.ITM"), "new2");
  EXPECT_EQ(dir.read("game/override/NEW.ITM"), "n2");
  EXPECT_EQ(console.take(), "[" + game + "/override/X.ITM] loaded, 3 bytes\n[" + game +
                                "/override/X.ITM] backed up to [" + dir.file("backup") +
                                "/3/X.ITM]\n");

  // The next component starts with an empty set and its own record.
  set_backup_dir(dir.file("backup"), 4);
  write_whole_file(game + "/override/X.ITM", "new3");
  clear_backup_dir();
  EXPECT_EQ(dir.read("backup/4/UNINSTALL.4"), game + "/override/X.ITM\n");
  // The copy holds the state before this component, "new2", not the oldest content "old", so
  // components are undone one layer at a time.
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
  // The names are worked out from the directory and the ordered record alone, so the copies can be
  // found again later. The second name is not fixed here, only that it leads to the right content.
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
  set_backup_dir(dir.file("missing-parent"), 1);  // the parent is not created
  EXPECT_EQ(console.take(), "WARNING: unable to open [" + dir.file("missing-parent") +
                                "/1/UNINSTALL.1]: No such file or directory\n"
                                "Will be unable to UNINSTALL later.\n");
  clear_backup_dir();
  // Copies go straight into this directory, without a numbered one below it. It need not exist yet
  // at this call, only by the first write.
  set_backup_dir_only(dir.file("only"));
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
  std::filesystem::permissions(p, std::filesystem::perms::owner_read);
  OutFile f = prepare_to_write(p, false);
  f.write("new");
  f.close();
  EXPECT_EQ(dir.read("ro.itm"), "new");
  EXPECT_EQ(console.take(), "");
}

// The file made writable is the one on disk, whatever spelling reaches it;
// the mode shows it (writing alone would not, for a privileged user).
TEST(PrepareToWrite, MakesTheFileOnDiskWritableUnderAnySpelling) {
  namespace fs = std::filesystem;
  for (const char* asked : {"Sub/ro.itm", "SUB/RO.ITM", "sub\\Ro.Itm"}) {
    TempDir dir;
    Console console;
    const std::string p = dir.write("Sub/ro.itm", "old");
    fs::permissions(p, fs::perms::owner_read);
    OutFile f = prepare_to_write(dir.path() + "/" + asked, false);
    f.write("new");
    f.close();
    EXPECT_EQ(dir.read("Sub/ro.itm"), "new") << asked;
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::all) << asked;
    // A file or directory under the asked spelling would mean the write had created a second one
    // beside the original. This needs a file system that tells letter case apart.
    EXPECT_FALSE(fs::exists(dir.file("Sub/RO.ITM")) || fs::exists(dir.file("sub"))) << asked;
    EXPECT_EQ(console.take(), "") << asked;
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
  // The parts that exist take their spelling from the disk, and a missing last part keeps the
  // spelling asked for. A path whose directory is not found comes back unchanged.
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
  // The new file must land in the existing Game/Override and keep its own spelling.
  write_whole_file(g + "/game/override/MINE.ITM", "m");
  EXPECT_EQ(dir.read("Game/Override/MINE.ITM"), "m");
  EXPECT_EQ(resolve_path(g + "/game/override/mine.itm"), g + "/Game/Override/MINE.ITM");
}

TEST(ResolvePath, DemoGameFilesInAnyCase) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  const std::string demo = shared + "/games/demo";
  // Guards the next comparison, since file_size gives 0 for a missing file and 0 would equal 0.
  ASSERT_GT(file_size(demo + "/chitin.key"), 0);
  EXPECT_EQ(file_size(demo + "/CHITIN.KEY"), file_size(demo + "/chitin.key"));
  EXPECT_EQ(resolve_path(demo + "\\DIALOG.TLK"), demo + "/dialog.tlk");
  EXPECT_TRUE(is_directory(demo + "/OVERRIDE"));
}

TEST(ResolvePath, SeveralSpellingsGiveTheSmallest) {
  TempDir dir;
  dir.write("d/b.txt", "1");
  dir.write("d/B.TXT", "2");
  // Neither name matches exactly, so the smaller in byte order wins: 'B' is 0x42 and 'b' is 0x62.
  // The result does not depend on the order in which the directory is listed.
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
  // This lookup gets the directory listed first, so that the steps below test how a remembered
  // listing is kept up to date.
  EXPECT_EQ(resolve_path(d + "/OLD.ITM"), d + "/old.itm");

  write_whole_file(d + "/New.itm", "n");
  EXPECT_EQ(resolve_path(d + "/NEW.ITM"), d + "/New.itm");
  // The temporary file the write went through is gone.
  EXPECT_FALSE(file_exists(d + "/NEW.ITM" + temp_name_for("")));
  EXPECT_FALSE(file_exists(d + "/New.itm" + temp_name_for("")));

  EXPECT_EQ(remove_file(d + "/New.itm"), 0);
  EXPECT_FALSE(file_exists(d + "/new.itm"));
  EXPECT_EQ(resolve_path(d + "/NEW.ITM"), d + "/NEW.ITM");  // where it would be created
  EXPECT_EQ(remove_file(d + "/New.itm"), -1);
  EXPECT_EQ(errno, ENOENT);

  // Of two spellings that fold alike, removing one leaves the other.
  EXPECT_EQ(resolve_path(d + "/b.Txt"), d + "/B.TXT");
  EXPECT_EQ(remove_file(d + "/B.TXT"), 0);
  EXPECT_EQ(resolve_path(d + "/b.Txt"), d + "/b.txt");

  // Removing a directory forgets what was remembered below it.
  dir.write("d/sub/x.itm", "x");
  EXPECT_EQ(resolve_path(d + "/SUB/X.ITM"), d + "/sub/x.itm");
  std::filesystem::remove(dir.file("d/sub/x.itm"));
  // remove_file also takes an empty directory, which is why the file inside is removed first.
  EXPECT_EQ(remove_file(d + "/sub"), 0);
  dir.write("d/Sub/Y.itm", "y");
  // A leftover memory of the old directory would give d/sub here.
  EXPECT_EQ(resolve_path(d + "/SUB/y.ITM"), d + "/Sub/Y.itm");

  // Written and removed by someone else.
  std::filesystem::remove(dir.file("d/old.itm"));
  dir.write("d/Other.itm", "x");
  EXPECT_FALSE(file_exists(d + "/OLD.ITM"));
  EXPECT_EQ(resolve_path(d + "/other.ITM"), d + "/Other.itm");

  // Directories found missing are found once they are made, in any case,
  // by this program or another.
  EXPECT_FALSE(file_exists(d + "/CD1/data/a.bif"));
  // Asked twice because the second answer may come from what the first one remembered, and that
  // must not outlive the creation of the directories below.
  EXPECT_FALSE(file_exists(d + "/CD1/data/a.bif"));
  std::filesystem::create_directories(dir.file("d/cd1/Data"));
  dir.write("d/cd1/Data/A.BIF", "a");
  EXPECT_EQ(resolve_path(d + "/CD1/data/a.bif"), d + "/cd1/Data/A.BIF");
  std::filesystem::create_directories(dir.file("d/mod"));
  EXPECT_FALSE(file_exists(d + "/mod/0/UNINSTALL.0"));
  // Creates mod/0 and its record, so the path just found missing has to be found now.
  set_backup_dir(d + "/mod", 0);
  EXPECT_EQ(resolve_path(d + "/MOD/0/uninstall.0"), d + "/mod/0/UNINSTALL.0");
  close_uninstall_record();
  console.take();
}

}  // namespace
}  // namespace tavik::util
