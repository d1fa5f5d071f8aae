// Copying files into the game and patching them on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "foundation/backup.h"
#include "foundation/fields.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "resources/key.h"
#include "script/tp2parser.h"
#include "support/key_writer.h"

namespace tavik::tp {
namespace {

using testing::read_file;

// Fixture with two ways into the code under test. perform() runs whole actions through
// perform_action, so files, log and console are all involved. patched() runs one patch through
// apply_patch on bytes in memory and touches no target file. Both start from real TP2 text, so a
// test also depends on the parser accepting its wording.
class CopyTest : public testing::GameDirTest {
 protected:
  // Performs the actions of a one-component TP2 text.
  void perform(const std::string& actions) {
    // The fixed header makes a complete TP2 with one component, so the text under test always
    // lands in components[0].
    auto tree = tp2parser::parse_tp2("t.tp2", "BACKUP ~backup~ AUTHOR ~me~ BEGIN ~c~ " + actions);
    InstallContext ctx = context();
    // The context points at the local tree, so it must not be used after this call. An action that
    // throws ends the loop, and the actions after it do not run.
    ctx.tp2 = &tree;
    ctx.tp2_file = "mod/t.tp2";
    for (const auto& a : tree.components[0].actions) perform_action(ctx, a);
  }
  // The one patch of a COPY written as TP2 text.
  static tp2parser::Patch patch_of(const std::string& text) {
    // The paths ~x~ and ~y~ are only there to satisfy the grammar; the COPY is never performed.
    // The patch is returned by value because the tree dies here.
    auto tree = tp2parser::parse_tp2("t.tp2", "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY ~x~ ~y~ " + text);
    return std::get<tp2parser::Copy>(tree.components[0].actions.at(0)).patches.at(0);
  }
  // Gives nullopt when util::Failure is thrown, so tables can list failures beside results. The
  // patch text is parsed inside the same try. A text that does not begin with a COPY, or has no
  // patch, raises a standard exception instead, which is not caught and fails the test.
  std::optional<std::string> patched(std::string contents, const std::string& patch) {
    try {
      return apply_patch(game, std::move(contents), patch_of(patch));
    } catch (const util::Failure&) {
      return std::nullopt;
    }
  }
};

// Built by count because a string literal converted to std::string would stop at its first NUL.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

TEST_F(CopyTest, WritesAndByteEdits) {
  var::reset();
  // The value behind %KIT% in the cases below: 17 is written by WRITE_BYTE as 0x11. Variables are
  // global, hence the reset before and after the table.
  var::set_var("KIT", "17");
  struct Case {
    const char* patch;
    std::string contents;
    std::optional<std::string> result;  // nullopt: the patch fails
  };
  const std::string hex_ff = "\xFF\xFF\xFF\xFF";
  // Eight bytes in all. Three letters at offset 0 leave the rest of the field alone, while three
  // letters at offset 6 would need bytes 6 to 8 and fail.
  const std::string name_field = "AR0602" + zeros(2);
  // Numbers are stored low byte first. The widths differ in strictness: WRITE_SHORT keeps the low
  // 16 bits, so 0x12345 becomes 45 23, but WRITE_BYTE refuses 256 and -1. Offsets may touch the
  // end for inserting (3 in "abc") and a deletion may reach it (1 + 2 = 3), but not pass it.
  // REPLACE_TEXTUALLY searches literally, so ~b.~ leaves the "bx" in "xbx" alone; \0 in the
  // replacement is the matched text, and matches do not overlap, so "aaaaa" gives "bba".
  const Case cases[] = {
      {"WRITE_LONG 0x24 0xFFFFFFFF", zeros(0x28), zeros(0x24) + hex_ff},
      {"WRITE_LONG 0 ~-2~", zeros(4), "\xFE\xFF\xFF\xFF"},
      {"WRITE_LONG 0 0x100000000", zeros(4), std::nullopt},
      {"WRITE_LONG 0 2147483647", zeros(4), "\xFF\xFF\xFF\x7F"},
      {"WRITE_LONG 0 4294967295", zeros(4), std::nullopt},  // all 32 bits only with a base
      {"WRITE_LONG 0 ~-2147483648~", zeros(4), zeros(3) + "\x80"},
      {"WRITE_LONG 0 ~-2147483649~", zeros(4), std::nullopt},
      {"WRITE_LONG 1 1", zeros(4), std::nullopt},  // one byte past the end
      {"WRITE_SHORT 0 ~-1~", zeros(3), "\xFF\xFF" + zeros(1)},
      {"WRITE_SHORT 1 0x12345", zeros(3), zeros(1) + "\x45\x23"},
      {"WRITE_BYTE 2 255", zeros(3), zeros(2) + "\xFF"},
      {"WRITE_BYTE 0 256", zeros(3), std::nullopt},
      {"WRITE_BYTE 0 ~-1~", zeros(3), std::nullopt},
      {"WRITE_BYTE 3 1", zeros(3), std::nullopt},
      {"WRITE_BYTE ~-1~ 1", zeros(3), std::nullopt},
      {"WRITE_BYTE 0 ~%KIT%~", zeros(1), "\x11"},
      {"WRITE_BYTE 0 ~seven~", zeros(1), std::nullopt},
      {"WRITE_ASCII 0 ~abc~", name_field, "abc602" + zeros(2)},
      {"WRITE_ASCII 6 ~abc~", name_field, std::nullopt},
      {"INSERT_BYTES 3 2", "abc", "abc" + zeros(2)},
      {"INSERT_BYTES 1 2", "abc", "a" + zeros(2) + "bc"},
      {"INSERT_BYTES 4 1", "abc", std::nullopt},
      {"DELETE_BYTES 1 0", "abc", "abc"},
      {"DELETE_BYTES 1 2", "abc", "a"},
      {"DELETE_BYTES 2 2", "abc", std::nullopt},
      {"REPLACE_TEXTUALLY ~b.~ ~[\\0]~", "ab.b.xbx", "a[b.][b.]xbx"},
      {"REPLACE_TEXTUALLY ~aa~ ~b~", "aaaaa", "bba"},
      {"REPLACE_TEXTUALLY ~x~ ~%KIT%~", "x-x", "17-17"},
      {"REPLACE_TEXTUALLY ~x~ ~bad\\~", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the patch in a failure message, since every case shares the same EXPECT line.
    SCOPED_TRACE(c.patch);
    EXPECT_EQ(patched(c.contents, c.patch), c.result);
  }
  var::reset();
}

TEST_F(CopyTest, StringPatches) {
  // Large enough for the four bytes at 0xC8, which end at 0xCC.
  std::string cre = zeros(0xD0);
  auto by_name = patched(cre, "SAY BATTLE_CRY1 ~two~");
  auto by_number = patched(cre, "SAY 0xC8 ~two~");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name, by_number);
  EXPECT_EQ(by_name->substr(0xC8, 4), util::int_to_bytes(2));  // an existing text is reused

  // A new text is queued with the next number, even when the write fails.
  EXPECT_EQ(patched(zeros(0xCB), "SAY BATTLE_CRY1 ~brand new~"), std::nullopt);
  // The write above needed bytes up to 0xCC and had only 0xCB, so it failed, yet its text stays in
  // the queue.
  ASSERT_EQ(dc::new_strings().size(), 1u);
  EXPECT_EQ(dc::new_strings()[0].second, 4);
  // REPLACE puts the string number in as decimal text at each match. The text queued by the failed
  // SAY is found again, so both places get 4 and the queue does not grow.
  EXPECT_EQ(patched("a=XX;b=XX", "REPLACE ~XX~ ~brand new~"), "a=4;b=4");
  EXPECT_EQ(dc::new_strings().size(), 1u);
}

TEST_F(CopyTest, UnknownLocationListsTheTable) {
  // The exception is dropped on purpose: what matters is the table printed to the console before
  // it arrives. FAIL() is reached only if nothing was thrown.
  try {
    resolve_location("BATTLE_CRY9");
    FAIL() << "no failure";
  } catch (const util::Failure&) {
  }
  std::string out = console_text();
  // rfind with position 0 can only match at the very start, so this is a prefix test that leaves
  // the rest of the table open.
  EXPECT_EQ(out.rfind("ERROR: unknown symbolic patch location [BATTLE_CRY9]\n"
                      "\tKnown symbolic location [NAME1] means 0x8\n"
                      "\tKnown symbolic location [NAME2] means 0xc\n",
                      0),
            0u);
  EXPECT_NE(out.find("\tKnown symbolic location [BIO] means 0x1cc\n"), std::string::npos);
  // The error line is part of the count, so adding or removing a location in the table changes
  // this number.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 92);  // the creature names too
  // Names are matched case-sensitively; integer text is the fallback.
  EXPECT_EQ(resolve_location("0x1_0"), 16);
  EXPECT_EQ(resolve_location("COMPLIMENT1"), 0x160);
  // Neither route works here: the table has BIO but not bio, and bio is not integer text.
  EXPECT_THROW(resolve_location("bio"), util::Failure);
}

TEST_F(CopyTest, ScriptBody) {
  struct Case {
    std::string contents;
    std::optional<std::string> body;
  };
  // The body runs from after the first line break to before the last S, without the line break in
  // front of that S. In "SC\nRESPONSE\nSC" the break is at 2 and the last S at 12, so the letters
  // S inside RESPONSE do no harm and 3 to 10 remain. Empty input is an empty body, not a failure.
  const Case cases[] = {
      {"", ""},
      {"SC\nSC\n", ""},
      {"SC\r\nSC\r\n", ""},
      {"SC\nIF\nTrue()\nEND\nSC\n", "IF\nTrue()\nEND"},
      {"SC\nRESPONSE\nSC", "RESPONSE"},
      {"no line break", std::nullopt},
      {"S\nabc", std::nullopt},  // the last S comes before the first line break
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Stays empty when bcs_body throws, so one comparison below covers both outcomes.
    std::optional<std::string> got;
    try {
      got = bcs_body(c.contents);
    } catch (const util::Failure& f) {
      EXPECT_STREQ(f.what(), "not a BCS script");
    }
    EXPECT_EQ(got, c.body);
  }
}

TEST_F(CopyTest, ReplaceScriptBlock) {
  // Only the text between the SC lines is looked for and put in. The result therefore keeps a
  // single SC pair, and both copies of the block are replaced.
  write("old.bcs", "SC\nIF\nA\nEND\nSC\n");
  write("new.bcs", "SC\nIF\nB\nEND\nSC\n");
  EXPECT_EQ(patched("SC\nIF\nA\nEND\nIF\nA\nEND\nSC\n", "REPLACE_BCS_BLOCK ~old.bcs~ ~new.bcs~"),
            "SC\nIF\nB\nEND\nIF\nB\nEND\nSC\n");
  // Drops earlier output so that the exact comparison below sees the second patch's output only.
  clear_console();
  // The short spelling of the same patch. A block that is not found gives a warning and returns
  // the contents unchanged; it is not a failure.
  EXPECT_EQ(patched("SC\nIF\nC\nEND\nSC\n", "R_B_B ~old.bcs~ ~new.bcs~"), "SC\nIF\nC\nEND\nSC\n");
  EXPECT_EQ(console_text(), "WARNING: cannot find block matching [old.bcs]\n");
}

TEST_F(CopyTest, CopyIntoDirectoryAndFile) {
  write("mod/a.itm", "AAAA");
  // One COPY with two pairs: the patch belongs to the whole action and is applied to each. The
  // first target is an existing directory, so the source's file name is kept.
  perform("COPY ~mod/a.itm~ ~override~ ~mod/a.itm~ ~override/renamed.itm~ WRITE_ASCII 0 ~B~");
  EXPECT_EQ(read_file("override/a.itm"), "BAAA");
  EXPECT_EQ(read_file("override/renamed.itm"), "BAAA");
  EXPECT_EQ(console_text(), "Copying 2 file(s) ...\n");
  EXPECT_NE(log_text().find("Copied [mod/a.itm] to [override/a.itm]\n"), std::string::npos);
}

TEST_F(CopyTest, Conditions) {
  write("mod/a.itm", "has NEEDLE inside");
  struct Case {
    const char* conditions;
    bool copied;
    const char* message;  // logged when not copied
  };
  // All conditions must hold, and letter case counts: UNLESS ~needle~ does not object to NEEDLE.
  // The file has 17 bytes and the INSERT_BYTES patch makes it 19, so accepting 17 and refusing 19
  // shows which size is compared.
  const Case cases[] = {
      {"IF ~NEEDLE~ UNLESS ~NEEDLE~", false,
       "Not copying [mod/a.itm] to [override/a.itm] because it DOES contain [NEEDLE]\n"},
      {"UNLESS ~needle~ IF ~NEEDLE~", true, ""},
      {"IF ~needle~ UNLESS ~x~", false,
       "Not copying [mod/a.itm] to [override/a.itm] because it does NOT contain [needle]\n"},
      {"IF ~E.I~", false,  // found literally, not as a pattern
       "Not copying [mod/a.itm] to [override/a.itm] because it does NOT contain [E.I]\n"},
      // The unpatched size counts.
      {"IF_SIZE_IS 17", true, ""},
      {"IF_SIZE_IS 19", false,
       "Not copying [mod/a.itm] to [override/a.itm] because size is 17, NOT 19\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    // A copy left by an earlier case would make the existence check pass wrongly.
    std::filesystem::remove("override/a.itm");
    // The log keeps growing over the cases, so only the part after this position belongs to the
    // current one.
    std::size_t logged = log_text().size();
    perform(std::string("COPY ~mod/a.itm~ ~override/a.itm~ INSERT_BYTES 0 2 ") + c.conditions);
    EXPECT_EQ(std::filesystem::exists("override/a.itm"), c.copied);
    std::string log = log_text().substr(logged);
    if (!c.copied) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      // The first and the last occurrence being the same means there is exactly one.
      EXPECT_EQ(log.find("Not copying"), log.rfind("Not copying"));  // one message only
    }
  }
  // The table only looks at whether the file exists; this checks that the patch was applied as
  // well.
  perform("COPY ~mod/a.itm~ ~override/a.itm~ INSERT_BYTES 0 2 IF_SIZE_IS 17");
  EXPECT_EQ(read_file("override/a.itm"), zeros(2) + "has NEEDLE inside");
}

TEST_F(CopyTest, FailingPatchIsReported) {
  write("mod/a.itm", "ab");
  EXPECT_THROW(perform("COPY ~mod/a.itm~ ~override/a.itm~ WRITE_LONG 0 1"), util::Failure);
  // The patches run before the target is written, so a failing one leaves no half-made file.
  EXPECT_FALSE(std::filesystem::exists("override/a.itm"));
  std::string out = console_text();
  // The patch's own line, then the copy's.
  EXPECT_EQ(out,
            "Copying 1 file(s) ...\n"
            "ERROR: [mod/a.itm] -> [override/a.itm] WRITE_LONG at offset 0x0 (4 bytes) is outside "
            "the file (2 bytes)\n"
            "ERROR: [mod/a.itm] -> [override/a.itm] Patching Failed (COPY) ([mod/a.itm] -> "
            "[override/a.itm] WRITE_LONG at offset 0x0 (4 bytes) is outside the file (2 bytes))\n");
}

TEST_F(CopyTest, CopyOfADirectoryTakesItsFilesOnly) {
  write("mod/dir/a.txt", "A");
  write("mod/dir/b.txt", "B");
  write("mod/dir/sub/c.txt", "C");
  // The target exists here, so the files go straight into it. The case of a missing target comes
  // at the end of the test.
  std::filesystem::create_directory("out");
  perform("COPY ~mod/dir~ ~out~");
  EXPECT_EQ(read_file("out/a.txt"), "A");
  EXPECT_EQ(read_file("out/b.txt"), "B");
  // The nested file is neither flattened into the target nor copied along with its directory.
  EXPECT_FALSE(std::filesystem::exists("out/c.txt"));
  EXPECT_FALSE(std::filesystem::exists("out/sub"));
  // In a later file a target's missing directories are made.
  perform("OUTER_SET x = 1 COPY ~mod/dir/a.txt~ ~music/new/a.txt~");
  EXPECT_EQ(read_file("music/new/a.txt"), "A");
  // The same kind of target, but without the OUTER_SET in front the missing directory is not made
  // and the copy fails.
  EXPECT_THROW(perform("COPY ~mod/dir/a.txt~ ~sounds/a.txt~"), util::Failure);  // a base file
  // A destination that is not there yet becomes a directory of the files,
  // instead of one file that each of them overwrites.
  perform("COPY ~mod/dir~ ~mod/new/en~");
  EXPECT_EQ(read_file("mod/new/en/a.txt"), "A");
  EXPECT_EQ(read_file("mod/new/en/b.txt"), "B");
}

TEST_F(CopyTest, CopyExistingTakesGameResources) {
  // Stored in lower case and asked for in upper case below, so the lookup must not depend on case.
  write("override/sw1h01.itm", "SWORD");
  perform("COPY_EXISTING ~SW1H01.ITM~ ~override/copy.itm~ WRITE_ASCII 0 ~W~");
  EXPECT_EQ(read_file("override/copy.itm"), "WWORD");
  // The patch worked on the loaded bytes; the resource itself keeps its contents.
  EXPECT_EQ(read_file("override/sw1h01.itm"), "SWORD");

  EXPECT_THROW(perform("COPY_EXISTING ~MISSING.ITM~ ~override~"), util::Failure);
  // A name on this list loads as empty contents where it would otherwise fail. The list is global,
  // so it is cleared again at the end.
  load::tolerated_missing() = {"MISSING.ITM"};
  perform("COPY_EXISTING ~MISSING.ITM~ ~override/tolerated.itm~");
  EXPECT_TRUE(std::filesystem::exists("override/tolerated.itm"));
  EXPECT_EQ(read_file("override/tolerated.itm"), "");
  load::tolerated_missing().clear();
}

TEST_F(CopyTest, CopyExistingRegexpExpandsOverTheKey) {
  testing::KeyWriter kw;
  kw.add_biff("data\\items.bif");
  const int itm = key::ext_to_type("ITM"), spl = key::ext_to_type("SPL");
  // SW1H01 exists in two types, so that a pattern without an extension can be seen to pick both.
  // OTHER is the one that must not match.
  kw.add_resource("SW1H01", itm, 0, 0);
  kw.add_resource("OTHER", itm, 0, 1);
  kw.add_resource("sw1h02", itm, 0, 2);
  kw.add_resource("SW1H01", spl, 0, 3);
  game.key = key::load_key("chitin.key", kw.bytes());
  // The key only supplies the names. The BIF it lists is never created, so the contents have to
  // come from these override files.
  write("override/sw1h01.itm", "I1");
  write("override/sw1h02.itm", "I2");
  write("override/sw1h01.spl", "S1");
  std::filesystem::create_directory("out");

  perform("COPY_EXISTING_REGEXP ~SW1H0~ ~out~");
  EXPECT_EQ(read_file("out/SW1H01.ITM"), "I1");
  // The target name keeps the key's spelling of the resource and adds the extension in upper case.
  // The match itself ignores case.
  EXPECT_EQ(read_file("out/sw1h02.ITM"), "I2");
  EXPECT_EQ(read_file("out/SW1H01.SPL"), "S1");
  EXPECT_FALSE(std::filesystem::exists("out/OTHER.ITM"));
  // Reverse key order.
  std::string log = log_text();
  std::size_t spl_at = log.find("Copied [SW1H01.SPL]");
  std::size_t i2_at = log.find("Copied [sw1h02.ITM]");
  std::size_t i1_at = log.find("Copied [SW1H01.ITM]");
  // npos is the largest value, so a missing log line would fail one of the comparisons below by
  // itself, except for the entry expected last. That one needs its own check.
  ASSERT_NE(i1_at, std::string::npos);
  EXPECT_LT(spl_at, i2_at);
  EXPECT_LT(i2_at, i1_at);
  // Counts the pairs as written in the action, before the pattern is expanded to three files.
  EXPECT_EQ(console_text(), "Copying 1 file(s) ...\n");

  // Start from an empty directory, or files from the previous pattern would satisfy the checks.
  std::filesystem::remove_all("out");
  std::filesystem::create_directory("out");
  // The pattern is matched against the name with its extension, which is how the SPL of the same
  // name is left out.
  perform("COPY_EXISTING_REGEXP ~sw1h0.*itm~ ~out~");
  EXPECT_TRUE(std::filesystem::exists("out/SW1H01.ITM"));
  EXPECT_FALSE(std::filesystem::exists("out/SW1H01.SPL"));
  // GLOB changes nothing: the anchored pattern of the mods matches as before.
  std::filesystem::remove_all("out");
  std::filesystem::create_directory("out");
  perform("COPY_EXISTING_REGEXP GLOB ~^sw1h0[0-9]*\\.itm~ ~out~");
  EXPECT_TRUE(std::filesystem::exists("out/SW1H01.ITM"));
  EXPECT_TRUE(std::filesystem::exists("out/sw1h02.ITM"));
  EXPECT_FALSE(std::filesystem::exists("out/SW1H01.SPL"));

  // No match: the pattern itself is taken as the resource name.
  load::tolerated_missing() = {"NOPE.ITM"};
  // The name goes to the normal resource lookup, so without the tolerance set above this would
  // fail as a missing resource does.
  perform("COPY_EXISTING_REGEXP ~NOPE.ITM~ ~out~");
  EXPECT_TRUE(std::filesystem::exists("out/NOPE.ITM"));
  load::tolerated_missing().clear();
}

TEST_F(CopyTest, CopiedFilesAreBackedUpAndRestored) {
  write("mod/a.itm", "NEW");
  write("override/a.itm", "OLD");
  std::filesystem::create_directory("backup");
  // Backups and the record of component 3 go to backup/3, which is where the checks below look.
  util::set_backup_dir("backup", 3);
  perform("COPY ~mod/a.itm~ ~override~ ~mod/a.itm~ ~override/fresh.itm~");
  // Finishes the record before it is read here and used for the removal.
  util::close_uninstall_record();
  // Overwritten and newly made files are both listed. Only the overwritten one has a saved copy,
  // and that difference decides between restoring and deleting.
  EXPECT_EQ(read_file("backup/3/UNINSTALL.3"), "override/a.itm\noverride/fresh.itm\n");
  EXPECT_EQ(read_file("backup/3/a.itm"), "OLD");
  // Components are numbered from 0, so four are needed for number 3 to exist. The BACKUP directory
  // has to be the one set above.
  auto tree = tp2parser::parse_tp2("t.tp2", "BACKUP ~backup~ AUTHOR ~me~ BEGIN ~0~ BEGIN ~1~ "
                                          "BEGIN ~2~ BEGIN ~3~");
  remove_component_files(tree, "t.tp2", 3, false);
  EXPECT_EQ(read_file("override/a.itm"), "OLD");
  EXPECT_FALSE(std::filesystem::exists("override/fresh.itm"));
  EXPECT_FALSE(std::filesystem::exists("backup/3/UNINSTALL.3"));
  // The record and the saved copies are used up by the removal.
  EXPECT_FALSE(std::filesystem::exists("backup/3/a.itm"));
}

// The later options of the copy forms. Each case copies into a game with a
// backup directory and says what is written and what the uninstall record
// lists.
TEST_F(CopyTest, LaterCopyOptions) {
  struct Case {
    const char* actions;
    std::map<std::string, std::string> files;  // what is there afterwards ("" : absent)
    const char* record;                         // UNINSTALL.1 afterwards
  };
  // In the first BUT_ONLY case 0x53 is the letter S, already the first byte of "SW", so the write
  // changes nothing. In the second there is no q in "aac". The third does turn "aac" into "aad",
  // so it is written and recorded as usual.
  const Case cases[] = {
      // COPY - rewrites the mod's own file, without backup or record ...
      {"COPY - ~mod/x.d~ ~mod/x.d~ REPLACE_TEXTUALLY ~a~ ~b~", {{"mod/x.d", "bbc"}}, ""},
      {"COPY - ~mod/x.d~ ~mod/sub/~ REPLACE_TEXTUALLY ~a~ ~b~", {{"mod/sub/x.d", "bbc"}}, ""},
      // ... and writes no game file.
      {"COPY_EXISTING - ~SW1H01.ITM~ ~override~ WRITE_BYTE 0 1", {{"override/SW1H01.ITM", ""}},
       ""},
      {"COPY - ~mod/x.d~ ~override/x.d~", {{"override/x.d", ""}}, ""},
      // BUT_ONLY: a pass that changes no byte writes nothing.
      {"COPY_EXISTING ~SW1H01.ITM~ ~override~ WRITE_BYTE 0 0x53 BUT_ONLY",
       {{"override/SW1H01.ITM", ""}}, ""},
      {"COPY ~mod/x.d~ ~override/x.d~ REPLACE_TEXTUALLY ~q~ ~r~ BUT_ONLY_IF_IT_CHANGES",
       {{"override/x.d", ""}}, ""},
      {"COPY ~mod/x.d~ ~override/x.d~ REPLACE_TEXTUALLY ~c~ ~d~ BUT_ONLY_IF_IT_CHANGES",
       {{"override/x.d", "aad"}}, "override/x.d\n"},
      // IF_EXISTS skips a source that is not there, in either form.
      {"COPY_EXISTING ~NONE.ITM~ ~override~ ~SW1H01.ITM~ ~override/s.itm~ IF_EXISTS",
       {{"override/s.itm", "SW"}, {"override/NONE.ITM", ""}}, "override/s.itm\n"},
      {"COPY ~mod/none.d~ ~override~ ~mod/x.d~ ~override~ IF_EXISTS",
       {{"override/x.d", "aac"}}, "override/x.d\n"},
  };
  // End of the log as the previous case left it, so that an older "unchanged" line is not taken
  // for a new one.
  std::size_t log_seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    // Everything is rebuilt for each case, because the checks on absent files and on the record
    // would otherwise see what earlier cases left.
    std::filesystem::remove_all("override");
    std::filesystem::remove_all("backup");
    std::filesystem::remove_all("mod");
    std::filesystem::create_directories("override");
    std::filesystem::create_directories("mod/sub");
    std::filesystem::create_directories("backup");
    write("mod/x.d", "aac");
    write("SW1H01.ITM", "SW");  // a loose file of the game directory stands in for a resource
    load::set_search_dirs({"override", "."});
    // Must come after the directories are rebuilt, so that the record is made in the new backup
    // directory.
    util::set_backup_dir("backup", 1);
    perform(c.actions);
    util::close_uninstall_record();
    for (const auto& [name, bytes] : c.files) {
      if (bytes.empty())
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
      else
        EXPECT_EQ(read_file(name), bytes) << name;
    }
    EXPECT_EQ(read_file("backup/1/UNINSTALL.1"), c.record);
    // A pass that BUT_ONLY keeps from writing says so.
    const std::string log = log_text();
    const bool said = log.size() > log_seen && log.find(": unchanged\n", log_seen) != std::string::npos;
    log_seen = log.size();
    // Expected only when the option is there and the record is empty. The search covers both
    // spellings, since the longer one starts with BUT_ONLY. The case that ends in "aad" has the
    // option but also a record, so it must not say it.
    EXPECT_EQ(said, std::string(c.actions).find("BUT_ONLY") != std::string::npos && !*c.record);
    util::clear_backup_dir();
  }
}

// A path of the mod that leads out of the game directory is refused before
// anything is read or written.
TEST_F(CopyTest, PathsOutsideTheGameAreRefused) {
  write("mod/x.d", "x");
  // Covers sources as well as targets: steps up, steps up hidden behind a valid directory,
  // absolute paths, a drive letter and a leading backslash. In override/../../x.d the first step
  // only cancels override; the second leaves the game.
  for (const char* actions :
       {"COPY ~mod/x.d~ ~../x.d~", "COPY ~mod/x.d~ ~override/../../x.d~", "COPY ~/etc/passwd~ ~override~",
        "COPY ~../x.d~ ~override~", "COPY_EXISTING ~SW1H01.ITM~ ~C:\\x~", "COPY ~mod/x.d~ ~\\x~"}) {
    SCOPED_TRACE(actions);
    // The message must come from this action, not from the previous one.
    clear_console();
    EXPECT_THROW(perform(actions), util::Failure);
    EXPECT_NE(console_text().find("leads outside the game directory"),
              std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists("override/passwd"));
  EXPECT_FALSE(std::filesystem::exists("../x.d"));
  // Steps back that stay inside are fine.
  perform("COPY ~mod/../mod/x.d~ ~./override/x.d~");
  EXPECT_EQ(read_file("override/x.d"), "x");
}

// What a pair's patches see of it, and mod files held in memory as sources
// and targets.
TEST_F(CopyTest, PairVariablesAndFilesInMemory) {
  write("mod/x.cre", std::string(0x10, 'c'));
  perform("OUTER_SET seen = 0 "
          "COPY ~mod/x.cre~ ~override/y.cre~ "
          "  PATCH_IF (SOURCE_SIZE = 0x10) BEGIN WRITE_ASCIIE 0 ~%DEST_RES%-%SOURCE_RES%~ #8 END "
          "  INSERT_BYTES 0 2 SET seen = SOURCE_SIZE "
          "  SPRINT from ~%SOURCE_FILESPEC%~ "
          "COPY ~%from%~ ~override/z.cre~ WRITE_BYTE 0 seen");
  // Eight bytes from WRITE_ASCIIE, "y-x" filled up with zeros to the length #8, then moved back by
  // the two inserted bytes: 2 + 8 + 8 = 18. The explicit length keeps the zeros of the literal.
  EXPECT_EQ(read_file("override/y.cre"), zeros(2) + std::string("y-x\0\0\0\0\0", 8) +
                                             std::string(8, 'c'));
  // SOURCE_SIZE was read after the insertion and is still 0x10, the size of the source, not 18.
  // Both variables set inside the patches remain for the next COPY: one names its source, the
  // other is the byte written.
  EXPECT_EQ(read_file("override/z.cre"), "\x10" + std::string(0xF, 'c'));

  // An inlined file is a source; a copy to a ".../" name stays in memory
  // and is read back from there.
  perform("\n<<<<<<<< .../inl/a.txt\nhello %who%\n>>>>>>>>\n"
          "OUTER_SPRINT who ~you~ "
          "COPY ~.../inl/a.txt~ ~.../inl/b.txt~ EVALUATE_BUFFER "
          "COPY ~.../inl/b.txt~ ~override/b.txt~ REPLACE_TEXTUALLY ~hello~ ~bye~");
  // EVALUATE_BUFFER turned "hello %who%" into "hello you" on the way to the second name in memory;
  // the last copy read that result and replaced hello.
  EXPECT_EQ(read_file("override/b.txt"), "bye you\n");
  EXPECT_FALSE(std::filesystem::exists(".../inl/b.txt"));
}

}  // namespace
}  // namespace tavik::tp
