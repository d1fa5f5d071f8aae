/*
 * Checks how a command line turns into the settings of a run, without starting the program. Two
 * helpers are tested on their own: one sorts a file argument by its extension, the other derives a
 * name from the program's path. The parser tests go through a fixture whose parse() puts a program
 * name in front, rewinds the argument position and returns a fresh RunSettings. Some options land
 * in state kept by the dialogue, resource and installer units instead, so the fixture resets that
 * state after each test. The expected lists fix whether repeated values come out oldest or newest
 * first.
 */
#include "tools/main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialogue/dlg.h"
#include "foundation/arg.h"
#include "foundation/paths.h"
#include "installer/tp.h"
#include "resources/load.h"
#include "support/temp_dir.h"

namespace tavik::main {
namespace {

using Words = std::vector<std::string>;

// Only what follows the last dot counts: "x.bcs.baf" is a Baf, and "mod.d.bak" is Unknown although
// ".d" occurs in it. A dot in a directory name makes no extension, so "dir.d/file" is Unknown too.
TEST(ClassifyArgument, ExtensionDecidesInAnyCase) {
  struct Case {
    const char* word;
    ArgKind kind;
  };
  const Case cases[] = {
      {"mymod.d", ArgKind::D},          {"a.b.D", ArgKind::D},
      {"GORION.DLG", ArgKind::Dlg},     {"dir/sub/x.dlg", ArgKind::Dlg},
      {"spell.SPL", ArgKind::Effect},   {"sw1h01.itm", ArgKind::Effect},
      {"#trollis.Eff", ArgKind::Effect}, {"dialog.tlk", ArgKind::Tlk},
      {"setup-x.tp2", ArgKind::Tp2},    {"old.TP", ArgKind::Tp2},
      {"english.tra", ArgKind::Tra},    {"README.TXT", ArgKind::Unknown},
      {"x.baf", ArgKind::Baf},          {"dir/AR0100.BCS", ArgKind::Bcs},
      {"wtase.Bs", ArgKind::Bcs},       {"x.bcs.baf", ArgKind::Baf},
      {"noextension", ArgKind::Unknown}, {"mod.d.bak", ArgKind::Unknown},
      {"dir.d/file", ArgKind::Unknown}, {"", ArgKind::Unknown},
      {"x.tp2~", ArgKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(classify_argument(c.word), c.kind);
  }
}

// Backslashes split a path just as slashes do, and only the last extension goes:
// "./Setup-a.tar.gz" gives SETUP-A.TAR. The dot in "dir.x/prog" belongs to the directory and cuts
// nothing.
TEST(BaseName, LastComponentUpperCasedWithoutExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\GAMES\\BG2\\Setup-MyMod.exe", "SETUP-MYMOD"},
      {"/usr/local/bin/tavik", "TAVIK"},
      {"./Setup-a.tar.gz", "SETUP-A.TAR"},
      {"setup", "SETUP"},
      {"dir.x/prog", "PROG"},
  };
  for (const auto& [program, base] : cases) {
    SCOPED_TRACE(program);
    EXPECT_EQ(base_name_of(program), base);
  }
}

// Undoes what a parsed command line changed outside the settings.
class CommandLine : public ::testing::Test {
 protected:
  // These settings belong to the process, not to a RunSettings, so an option parsed in one test
  // would still hold in the next one.
  void TearDown() override {
    dlg::settings() = dlg::Settings{};
    load::reset_settings();
    tp::set_always_yes(false);
    tp::set_always_uninstall(false);
  }
  // Takes the words by value because it puts the program name in front as word 0. The RunSettings
  // is new on each call, but the settings of the other units are reset only in TearDown, not
  // between two calls in one test.
  RunSettings parse(Words args) {
    args.insert(args.begin(), "tavik");
    RunSettings s;
    arg::set_current(0);  // the parser goes on from where the last parse ended
    parse_command_line(s, args);
    return s;
  }
};

TEST_F(CommandLine, NothingGivenKeepsTheInitialSettings) {
  const RunSettings s = parse({});
  EXPECT_FALSE(s.no_game);
  EXPECT_EQ(s.out_dir, ".");
  // Compared as a stream pointer: until an option names a file, the text output is stdout itself.
  EXPECT_EQ(s.text_output, stdout);
  EXPECT_TRUE(s.emit_header);
  EXPECT_FALSE(s.emit_tra);
  EXPECT_EQ(s.traify_start, 0);
  EXPECT_EQ(s.automate_min, 62169);
  EXPECT_FALSE(s.tlk_output.has_value());
  EXPECT_TRUE(s.d_inputs.empty() && s.tp2_inputs.empty() && s.effect_inputs.empty());
}

TEST_F(CommandLine, FileArgumentsAreFiledByKindAndOrder) {
  // The kinds are interleaved to show that each list keeps its own order. D and DLG files come out
  // newest first (a.d, b.D gives b.D, a.d); TRA, TP2, BAF and BCS files stay as given. --transin
  // adds to the same list as a plain TRA argument.
  const RunSettings s = parse({"a.d", "b.D", "dir/x.dlg", "z.DLG", "one.tra", "--transin",
                               "two.tra", "p.tp2", "q.tp", "i.itm", "--list-eff", "L1", "e.eff",
                               "--list-eff", "L2", "s/One.baf", "two.BAF", "dir/ar0100.bcs", "x.bs"});
  EXPECT_EQ(Words(s.d_inputs.begin(), s.d_inputs.end()), (Words{"b.D", "a.d"}));
  // Script sources keep their spelling; compiled scripts are upper-cased like DLG files.
  EXPECT_EQ(s.baf_inputs, (Words{"s/One.baf", "two.BAF"}));
  // The size is asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(s.bcs_inputs.size(), 2u);
  EXPECT_EQ(s.bcs_inputs[0].base, "DIR/AR0100");
  EXPECT_EQ(s.bcs_inputs[0].extension, "BCS");
  EXPECT_EQ(s.bcs_inputs[1].base, "X");
  EXPECT_EQ(s.bcs_inputs[1].extension, "BS");
  ASSERT_EQ(s.dlg_inputs.size(), 2u);
  EXPECT_EQ(s.dlg_inputs[0].base, "Z");
  EXPECT_EQ(s.dlg_inputs[1].base, "DIR/X");
  EXPECT_EQ(s.dlg_inputs[1].extension, "DLG");
  EXPECT_EQ(s.tra_inputs, (Words{"one.tra", "two.tra"}));
  EXPECT_EQ(s.tp2_inputs, (Words{"p.tp2", "q.tp"}));
  // File arguments are appended, --list-eff goes in front.
  EXPECT_EQ(Words(s.effect_inputs.begin(), s.effect_inputs.end()), (Words{"L2", "L1", "i.itm", "e.eff"}));
}

TEST_F(CommandLine, CumulativeOptionsKeepTheirOrder) {
  const RunSettings s =
      parse({"--dout", "d1", "--dout", "d2", "--string", "5", "--string", "0x1F", "--strfind",
             "p1", "--strfind", "p2", "--strapp", "s1", "--strapp", "s2", "--biff",
             "data/Foo.bif", "--biff", "x.bif", "--biff-type", "ITM", "--biff-str", "sw",
             "--biff-get", "a", "--biff-get", "b", "--automate", "m1", "--automate", "m2",
             "--tlkmerge", "t1", "--tlkmerge", "t2"});
  // --dout and --tlkmerge keep the order given; the other repeated options here come out newest
  // first. So "5" then "0x1F" gives {31, 5}, which also shows that hexadecimal is read. BIFF names
  // are upper-cased, while the search patterns keep their case.
  EXPECT_EQ(s.d_output_names, (Words{"d1", "d2"}));
  EXPECT_EQ(s.string_numbers, (std::vector<int>{31, 5}));
  EXPECT_EQ(s.string_patterns, (Words{"p2", "p1"}));
  EXPECT_EQ(s.strings_to_append, (Words{"s2", "s1"}));
  EXPECT_EQ(s.biff_names, (Words{"X.BIF", "DATA/FOO.BIF"}));
  EXPECT_EQ(s.biff_types, (Words{"ITM"}));
  EXPECT_EQ(s.biff_patterns, (Words{"sw"}));
  EXPECT_EQ(s.biff_get_patterns, (Words{"b", "a"}));
  EXPECT_EQ(s.automate_dirs, (Words{"m2", "m1"}));
  EXPECT_EQ(s.tlk_merges, (Words{"t1", "t2"}));
}

TEST_F(CommandLine, SingleValuesKeepTheLastOneGiven) {
  const RunSettings s =
      parse({"--out", "a", "--out", "b", "--cmp-from", "x", "--cmp-from", "y", "--tlkout", "t1",
             "--tlkout", "t2", "--traify#", "0b101", "--automate-min", "1_000", "--traify", "f.d",
             "--forceify", "g.tp2", "--nogame", "--trans", "--noheader", "--testtrans",
             "--list-biffs", "--list-files"});
  EXPECT_EQ(s.out_dir, "b");
  EXPECT_EQ(s.cmp_from, "y");
  EXPECT_FALSE(s.cmp_to.has_value());
  EXPECT_EQ(s.tlk_output, "t2");
  // Numbers may be binary and may hold underscores: "0b101" is 5 and "1_000" is 1000.
  EXPECT_EQ(s.traify_start, 5);
  EXPECT_EQ(s.automate_min, 1000);
  EXPECT_EQ(s.traify_input, "f.d");
  EXPECT_EQ(s.forceify_input, "g.tp2");
  EXPECT_TRUE(s.no_game && s.emit_tra && s.test_translations && s.list_biffs && s.list_files);
  EXPECT_FALSE(s.emit_header);
}

TEST_F(CommandLine, OptionsReachTheUnitsThatOwnThem) {
  // A known starting list shows where --game inserts: A goes in front of ".", then B in front of
  // A. --search appends instead, so S1 stays before S2.
  load::set_game_dirs({"."});
  parse({"--game", "A", "--game", "B", "--search", "S1", "--search", "S2", "--nofrom",
         "--text", "--transref", "--yes", "--biff-name", "8"});
  EXPECT_EQ(load::game_dirs(), (Words{"B", "A", "."}));
  EXPECT_EQ(load::search_dirs(), (Words{"S1", "S2"}));
  EXPECT_FALSE(dlg::settings().emit_from_comments);
  EXPECT_TRUE(dlg::settings().emit_comments);
  EXPECT_TRUE(dlg::settings().emit_text);
  EXPECT_TRUE(dlg::settings().emit_tra_strrefs);
  EXPECT_TRUE(tp::always_yes());
  EXPECT_FALSE(tp::always_uninstall());
  EXPECT_EQ(load::value_offset(), 8);
  // emit_comments was still true after the first parse, where --nofrom turned off only the "from"
  // comments; --nocom is what clears it.
  parse({"--nocom", "--uninstall"});
  EXPECT_FALSE(dlg::settings().emit_comments);
  EXPECT_TRUE(tp::always_uninstall());
}

TEST_F(CommandLine, TextOutputFilesOpenAtOnce) {
  testing::TempDir dir;
  dir.write("app.txt", "old ");
  const RunSettings out = parse({"--textout", dir.file("new.txt")});
  // Asserted so that a failure here does not send the report below to the test's own output.
  ASSERT_NE(out.text_output, stdout);
  EXPECT_TRUE(util::file_exists(dir.file("new.txt")));
  std::fputs("report", out.text_output);
  // The stream is still open when the file is read back, so the text has to be flushed out of its
  // buffer first.
  std::fflush(out.text_output);
  EXPECT_EQ(dir.read("new.txt"), "report");

  // The last option given receives the text: first.txt gets nothing, and app.txt is opened for
  // appending, so its "old " survives in front of "more".
  const RunSettings app = parse({"--textout", dir.file("first.txt"), "--textapp", dir.file("app.txt")});
  std::fputs("more", app.text_output);
  std::fflush(app.text_output);
  EXPECT_EQ(dir.read("app.txt"), "old more");
  EXPECT_EQ(dir.read("first.txt"), "");
}

}  // namespace
}  // namespace tavik::main
