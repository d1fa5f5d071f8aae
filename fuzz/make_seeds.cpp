// Writes the seed corpus of every fuzz target (OUT/<target>/seed_N) from the
// test fixture writers and small hand-written scripts, and the dictionaries
// OUT/script.dict and OUT/regex.dict. Each script seed is parsed first; a seed
// that does not parse is reported (it still seeds, but reaches less deep).
//
// Usage: tavik-fuzz-seeds OUT

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "grammar.h"
#include "resources/tlk.h"
#include "script/dlexer.h"
#include "script/dparser.h"
#include "script/tp2parser.h"
#include "support/biff_writer.h"
#include "support/dlg_writer.h"
#include "support/effect_files.h"
#include "support/ie_files.h"
#include "support/key_writer.h"
#include "support/tlk_writer.h"

using namespace tavik;
namespace fs = std::filesystem;

namespace {

// Builds seeds in memory and stores them as files: the functions return binary formats made with
// the test writers, the constant lists hold script texts, and main pairs each with a target
// directory. Scripts checked by write_scripts are parsed before write stores them, while the other
// seeds go straight to write. main has to set out_dir and the console before the first seed, since
// the writers take their paths from the one and write_scripts falls back to the other. Several
// seeds carry selector bytes or escapes that mirror how their target splits its input, so the two
// sides must change together.
std::string out_dir;
// Counts the scripts that raised util::Failure, over all calls of write_scripts. main turns it
// into a warning only.
int bad_seeds = 0;
std::FILE* null_console = nullptr;

// The file name comes from the position in the vector, so reordering a list renames its seeds. A
// second run overwrites equal names but leaves files with higher numbers from an earlier, longer
// list.
void write(const std::string& target, const std::vector<std::string>& seeds) {
  const fs::path dir = fs::path(out_dir) / target;
  fs::create_directories(dir);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // Binary mode keeps line ends and zero bytes as given, which matters for the seeds that mix
    // \r\n, a lone \r and \n.
    std::ofstream f(dir / ("seed_" + std::to_string(i)), std::ios::binary);
    f.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
  }
}

// Writes the seeds after checking that each parses.
void write_scripts(const std::string& target, const std::vector<std::string>& seeds,
                   const std::function<void(const std::string&)>& parse) {
  // One failing seed doesn't stop the loop, so a single run reports all of them. Only
  // util::Failure is caught; another exception would leave the function before anything is stored.
  for (const std::string& s : seeds) {
    try {
      // Parsing depends on a current dialogue kept outside the parser call, so it is cleared for
      // each seed; otherwise one script could parse only thanks to the one before it.
      dparser::clear_current_dialogue();
      util::set_console(stderr);  // a failing seed shows its report
      parse(s);
      util::set_console(null_console);
    } catch (const util::Failure& f) {
      // Prints the whole seed as well as the reason, because its file doesn't exist yet at this
      // point.
      std::fprintf(stderr, "seed of %s does not parse (%s):\n%s\n", target.c_str(), f.what(),
                   s.c_str());
      ++bad_seeds;
      // The throw skipped the reset after parse, so the console has to be silenced here too.
      util::set_console(null_console);
    }
  }
  // Stores the full list, failed seeds included, so seed numbers don't depend on what parses.
  write(target, seeds);
}

// Covers the lookups an index can get wrong: one name in two cases with the same type, one name
// under two types, and an entry that points at archive 7 when only two were added. The second seed
// is an index with no archives or resources.
std::vector<std::string> key_seeds() {
  testing::KeyWriter one;
  const int data = one.add_biff("data\\Dialog.bif", 4096, 1);
  const int cd = one.add_biff("CD2:\\data\\Areas.bif", 100, 4);
  one.add_resource("GORION", 0x3F3, data, 0);
  one.add_resource("gorion", 0x3F3, data, 1);
  one.add_resource("SW1H01", 0x3ED, data, 2);
  one.add_resource("AR0100", 0x3EB, cd, 0, 1);
  one.add_resource("AR0100", 0x3F2, cd, 3);
  one.add_resource("BROKEN", 0x3F3, 7, 0);
  testing::KeyWriter empty;
  return {one.bytes(), empty.bytes()};
}

// An index of the archives the game fuzz target sets up (plain.bif with three
// files and two tilesets, packed.bif its compressed copy on a CD path).
std::vector<std::string> game_seeds() {
  // Archive and file numbers must agree with what the game target sets up. Most entries resolve
  // there, such as DIALOG at file 0 of plain.bif; FAR asks for file 9 of an archive with three
  // files, and NOBIFF names archive 5 where only 0 and 1 exist.
  testing::KeyWriter w;
  const int plain = w.add_biff("data\\plain.bif", 0, 1);
  const int packed = w.add_biff("data:packed.bif", 0, 2);
  w.add_resource("DIALOG", 0x3F3, plain, 0);
  w.add_resource("SWORD", 0x3ED, plain, 2);
  w.add_resource("tiles", 0x3EB, plain, 0, 1);
  w.add_resource("TILES2", 0x3EB, packed, 0, 2);
  w.add_resource("EMPTY", 0x3ED, packed, 1);
  w.add_resource("NOTILE", 0x3EB, packed, 0, 0);
  w.add_resource("FAR", 0x3ED, packed, 9);
  w.add_resource("NOBIFF", 0x3ED, 5, 0);
  return {w.bytes()};
}

// Shared by biff_seeds and bifc_seeds. It mixes a short file, an empty one, one of 300 bytes and a
// tileset; the tileset's data length has to equal count times size, here 4 * 8 = 32 bytes.
std::string biff_bytes() {
  testing::BiffWriter w;
  w.add_file("DLG V1.0 first entry");
  w.add_file("");
  w.add_file(std::string(300, 'x'), 0x3ED);
  w.add_tileset(std::string(4 * 8, 't'), 4, 8);
  return w.bytes();
}

// The contents alone come to 20 + 0 + 300 + 32 = 352 bytes, so blocks of 64 split the archive into
// several while a block of 65536 holds it whole. The last two seeds are an archive with tilesets
// only and one with no entries.
std::vector<std::string> biff_seeds() {
  const std::string plain = biff_bytes();
  testing::BiffWriter tiles_only;
  tiles_only.add_tileset("abcdef", 3, 2);
  tiles_only.add_tileset("gh", 1, 2);
  return {plain, testing::bifc_of(plain, 64), testing::bifc_of(plain, 1 << 16),
          tiles_only.bytes(), testing::BiffWriter().bytes()};
}

std::vector<std::string> bifc_seeds() {
  // Puts the block size less one in front of the archive as two bytes, low byte first: 64 becomes
  // 3F 00 and 4096 becomes FF 0F. Sizes from 1 to 65536 fit that way.
  const auto sized = [](unsigned block, const std::string& biff) {
    // The braces matter: they make a string of these two characters, where parentheses would take
    // the first as a repeat count.
    return std::string{static_cast<char>((block - 1) & 0xFF), static_cast<char>((block - 1) >> 8)} +
           biff;
  };
  return {sized(64, biff_bytes()), sized(7, biff_bytes()), sized(4096, biff_bytes())};
}

std::vector<std::string> tlk_seeds() {
  // The repeated rows exercise the string search, which must agree with a scan from the top. For
  // "Hello" without a sound the highest match is row 3; with the three-row female half that the
  // target cuts from this table, rows 3 and up drop out and the answer is row 0. The last row
  // holds bytes that aren't valid UTF-8, for the encoding check.
  std::vector<testing::TlkRow> rows = {
      {"Hello", "", 1, 0, 0},         {"Greetings ~friend~", "SND01", 3, 5, -5},
      {"", "", 0, 0, 0},              {"Hello", "", 1, 0, 0},
      {"Hello", "LONGSOUND", 7, 0, 0}, {"\xe9t\xe9 caf\xe9", "", 1, 0, 0},
  };
  return {testing::tlk_file(rows, 3), testing::tlk_file_of_texts({"a", "b", "a"}),
          testing::tlk_file({})};
}

// One seed has no entries; the other has an entry with a female text and one without, so both
// forms of the optional part are present.
std::vector<std::string> saved_strings_seeds() {
  tlk::TlkEntry male{5, "SND01", 3, -2, "Halt!"};
  tlk::TlkEntry female{1, "", 0, 0, "Halt, lady!"};
  return {tlk::saved_strings_bytes({}),
          tlk::saved_strings_bytes({{3, male, female}, {0, tlk::TlkEntry{}, std::nullopt}})};
}

std::vector<std::string> dlg_seeds() {
  testing::DlgFile f;
  // The middle two numbers give each state's run of transitions: 0 and 1, then 2, then 3, and for
  // the last state an empty run starting at 4, just past the end. The final number indexes
  // state_triggers, with -1 for none.
  f.states = {{1, 0, 2, -1}, {2, 2, 1, 1}, {3, 3, 1, 0}, {4, 4, 0, -1}};
  f.transitions = {
      {1 | 2 | 4, 10, 0, 0, 0, "", 0},
      {8 | 16 | 32, 0, 11, 0, 0, "", 0},
      {1 | 4, 12, 0, 0, 1, "other", 2},
      {2, 0, 0, 1, 0, "FUZZ", 1},
  };
  // Blanks before a line feed and a trailing \r\n are deliberate variety in the trigger texts;
  // keep them when editing.
  f.state_triggers = {"Global(\"x\",\"GLOBAL\",1)", "True()  \n  False()"};
  f.transition_triggers = {"NumTimesTalkedTo(0)", "See(Player1)\r\n"};
  f.actions = {"SetGlobal(\"x\",\"GLOBAL\",2)", "EscapeArea() ~x~ %v%"};
  f.flags = 3;
  // Same dialogue with only the order of its texts changed, so the reader meets both layouts with
  // equal content.
  testing::DlgFile by_transition = f;
  by_transition.texts_by_transition = true;
  return {testing::dlg_file(f), testing::dlg_file(by_transition),
          testing::dlg_file(testing::DlgFile{})};
}

// The item has 10 spare bytes in its gap and 7 at its tail, while the spell copy has none, so
// offsets are tried both with and without slack. The last two seeds are effects as files of their
// own.
std::vector<std::string> effect_seeds() {
  testing::ItemFile item;
  item.effects = {{139, 1, 0, 0}, {101, 2, 0, 25}, {12, 1, -3, 2}, {999, 0, 0, 0}};
  item.gap = 10;
  item.tail = 7;
  testing::ItemFile spell = item;
  // The two trailing blanks pad the signature to eight bytes and must stay.
  spell.signature = "SPL V1  ";
  spell.gap = 0;
  spell.tail = 0;
  return {testing::item_bytes(item), testing::item_bytes(spell),
          testing::eff_bytes(139, 2, 1, 0), testing::eff_bytes(101, 1, 0, 5)};
}

// The first byte tells the target what follows: 0 an area, 1 a creature, 2 an item, 3 a spell. It
// is built as std::string(1, '\0') because a plain "\0" literal would convert to a string of
// length zero.
std::vector<std::string> automate_seeds() {
  testing::ItemFile item;
  item.name1 = 3;
  item.name2 = 4;
  item.unidentified_desc = 5;
  item.desc = 99;
  item.effects = {{139, 1, 6, 0}, {12, 1, 0, 0}};
  testing::ItemFile spell = item;
  spell.signature = "SPL V1  ";
  return {
      std::string(1, '\0') + testing::are_bytes("AREAV1.0", 0x200, {1, 7, 15, 16, -1}),
      std::string(1, '\0') + testing::are_bytes("AREAV9.1", 0x11C, {2}),
      std::string(1, '\1') + testing::cre_bytes(8, 9),
      std::string(1, '\2') + testing::item_bytes(item),
      std::string(1, '\3') + testing::item_bytes(spell),
  };
}

// These texts feed the lexer target and both D targets. Raw strings keep the backslashes of
// patterns such as \( single; a closing parenthesis directly followed by a double quote would end
// such a literal early, so a script must not contain that pair.
const std::vector<std::string> d_sources = {
    R"(// a dialogue of our own
BEGIN ~FUZZ~ 1
IF WEIGHT #2 ~Global("met","GLOBAL",0)~ THEN BEGIN first
  SAY ~Hello there.~ [HELLO01] = @3 = #5
  IF ~~ THEN REPLY ~Who are you?~ DO ~SetGlobal("met","GLOBAL",1)~ GOTO second
  IF ~True()~ THEN REPLY #12 JOURNAL ~Met him~ FLAGS 0x40 EXTERN ~OTHER~ 3
  IF ~~ EXIT
  COPY_TRANS OTHER 4
END
IF ~~ second SAY ~Male~ [M1] ~Female~ [F1]
  IF ~~ THEN EXIT
END
APPENDI ~FUZZ2~ IF ~~ THEN BEGIN x SAY !2 ~forced~ IF ~~ EXIT END END
CHAIN2 ~FUZZ3~ c1 ~one~ = ~two~ == ~three~ END ~FUZZ~ first
)",
    R"(APPEND ~OTHER~ IF ~~ a1 SAY ~appended~ IF ~~ EXIT END END
EXTEND_TOP ~OTHER~ 1 2 #1 IF ~~ GOTO a1 END
EXTEND_BOTTOM OTHER 3 IF ~~ THEN EXIT END
REPLACE ~OTHER~ IF ~~ 4 SAY ~replaced~ IF ~~ EXIT END END
REPLACE_SAY ~OTHER~ 5 ~new text~
R_S_T ~OTHER~ 1 ~False()~ 2 3
A_S_T ~OTHER~ 1 ~True()~
A_T_T ~OTHER~ 2 ~See(Player1)~ 4
SET_WEIGHT ~OTHER~ 3 #-1
REPLACE_TRIGGER_TEXT ~OTHER~ ~See(\([A-Za-z]+\))~ ~!See(\1)~
R_A_T OTHER "Kill" "Heal"
CHAIN IF ~Global("c","LOCALS",0)~ THEN ~OTHER~ ch1
  ~Line one~ DO ~SetGlobal("c","LOCALS",1)~ = IF ~True()~ THEN ~Line two~
  == ~IMOEN~ ~Imoen speaks~
  == IMOEN2 IF ~InParty("Imoen")~ THEN ~Again~
EXIT
INTERJECT ~OTHER~ 2 MyGlobal == ~IMOEN~ ~Wait!~ END ~OTHER~ 3
I_C_T ~OTHER~ 4 Other2 == ~JAHEIRA~ IF ~InParty("Jaheira")~ THEN ~Hmm.~ END
)",
    // The later forms of real mods.
    R"(BEGIN _LATER
IF ~~ s1 SAY ~Hi~
  + ~PartyGoldGT(9)~ + ~Pay~ DO ~TakePartyGold(10)~ UNSOLVED_JOURNAL ~Paid~ + s2
  ++ ~Bye~ SOLVED_JOURNAL @4 FLAGS 1 EXIT
  + + #3 EXTERN ~OTHER~ 2
  COPY_TRANS_LATE SAFE OTHER 1
END
APPEND_EARLY _LATER IF ~~ s2 SAY #1 IF ~~ THEN + s1 END END
CHAIN IF WEIGHT #-1 ~True()~ THEN _LATER c1 ~One~
  == IF_FILE_EXISTS IMOEN IF ~InParty("Imoen")~ ~Two~
  BRANCH ~Global("b","GLOBAL",1)~ BEGIN == OTHER ~Three~ BRANCH ~True()~ BEGIN == _LATER ~Four~ END END
END ++ ~Reply~ + s1 IF ~~ EXIT
INTERJECT OTHER 2 G1 == _LATER ~Wait~ DO ~Enemy()~ EXIT
I_C_T2 OTHER 3 G2 == _LATER ~a~ END
INTERJECT_COPY_TRANS3 SAFE OTHER 4 G3 == _LATER IF ~t~ ~b~ == OTHER ~c~ END
I_C_T4 OTHER 5 G4 == _LATER ~d~ END
A_T_T OTHER 1 ~X()~ 2 DO 0 1 IF ~Y~ UNLESS ~Z~
ADD_TRANS_ACTION OTHER BEGIN 1 2 END BEGIN 0 END ~New()~ UNLESS ~Old~
REPLACE_TRANS_ACTION OTHER BEGIN 1 END BEGIN END ~Old()~ ~~
ALTER_TRANS OTHER BEGIN 1 END BEGIN 0 END BEGIN "EPILOGUE" ~GOTO 2~ ACTION ~~ REPLY ~#5~
  SOLVED_JOURNAL ~@2~ FLAGS ~0x40~ TRIGGER ~T()~ END
REPLACE_ACTION_TEXT_REGEXP ~^oth~ ~Old~ ~New~
// a last comment without a line feed)",
    "/* nothing */\n",
};

// @1 is defined twice and @4 refers to it, so the seed reaches both redefinition and reference,
// beside male and female texts, a number and a block comment.
const std::vector<std::string> tra_sources = {
    "@1 = ~Hello~\n@2 = ~Male~ [M1] ~Female~ [F1]\n@3 = #42\n@4 = @1 // copy\n@1 = ~again~\n"
    "@5 = \"quoted\" [SND]\n/* block */ @6 = ~~\n",
    "",
};

// The first two entries name the same mod and differ in their last number, and the third has a
// negative number. Only the first ends in a comment.
const std::vector<std::string> log_sources = {
    "// Log of Currently Installed Tavik Mods\n~MYMOD/SETUP-MYMOD.TP2~ #0 #0 // first\n"
    "~MYMOD/SETUP-MYMOD.TP2~ #0 #2\n~OTHER.TP2~ #-1 #5\n",
    "",
};

// Each script here must start with BACKUP at its very first byte, since main picks the parser by
// that word. Even a comment or blank in front would send it to the library parser instead.
const std::vector<std::string> tp2_sources = {
    R"(BACKUP ~mymod/backup~
AUTHOR ~someone@example~
AUTO_TRA ~mymod/%s~
MENU_STYLE ~1~
ALLOW_MISSING ~a.itm~ b.spl
LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~ ~mymod/english/more.tra~
LANGUAGE ~Deutsch~ ~german~
BEGIN @1
  COPY ~mymod/sw1h01.itm~ ~override/sw1h01.itm~
       ~mymod/b.spl~ ~override~
    SAY 0x8 ~A name~
    SAY NAME2 @2
    REPLACE ~999999~ ~Replacement~
    REPLACE_TEXTUALLY ~abc~ ~def~
    WRITE_BYTE 0x10 5
    WRITE_SHORT 0x12 0xFFFF
    WRITE_LONG 0x14 ~-1~
    WRITE_ASCII 0x20 ~NAME~
    INSERT_BYTES 0x30 4
    DELETE_BYTES 0x30 4
    IF ~pattern~ UNLESS ~other~ I_S_I 1234
  COPY_EXISTING ~sw1h01.itm~ ~override~
  COPY_EXISTING_REGEXP ~sw1h0[1-9].itm~ ~override~
  COMPILE ~mymod/a.d~ ~mymod/b.d~ USING ~mymod/a.tra~
  MKDIR ~mymod/out~ ~mymod/out2~
  REQUIRE_FILE ~data/x.bif~ ~You need it~
  FORBID_FILE ~override/bad.itm~ @3
  APPEND ~kitlist.2da~ ~row 1 2 3~ UNLESS ~row~
  APPEND_COL ~table.2da~ ~$ a b~ IF ~x~
  EXTEND_TOP ~baldur.bcs~ ~mymod/top.baf~ REPLACE_BCS_BLOCK ~old.bcs~ ~new.bcs~
  EXTEND_BOTTOM ~ar0100.bcs~ ~mymod/bottom.baf~
  EXTEND_TOP_REGEXP ~ar01.*~ ~mymod/t.baf~
  EXTEND_BOTTOM_REGEXP ~ar02.*~ ~mymod/b.baf~
  AT_EXIT ~VIEW mymod/readme.txt~
  AT_INTERACTIVE_EXIT ~mymod/x.bat~
  AT_UNINSTALL ~del x~
  AT_INTERACTIVE_UNINSTALL ~y~
  ADD_MUSIC ~mymusic~ ~mymod/music.mus~
  STRING_SET ~Hello~ ~Goodbye~
  STRING_SET 42 #43
  UNINSTALL ~OTHER.TP2~ 3
  ADD_KIT ~MYKIT~ ~c1 c2~ ~w1~ ~a1~ ~a2~ ~a3~ ~a4~ ~al~ ~dc~ ~abil~ ~K_F_H~ ~0x4000 1~
    ~MY~ ~1 $ 2~ SAY ~lower~ SAY ~Mixed~ SAY ~Help text~
  PRINT ~Installing~
  ACTION_IF FILE_EXISTS ~a~ AND NOT FILE_SIZE ~b~ 10 OR (FILE_CONTAINS ~c~ ~pat~) THEN BEGIN
    FAIL ~failed~
  END ELSE BEGIN
    ACTION_IF FILE_EXISTS_IN_GAME ~sw1h01.itm~ THEN BEGIN PRINT @4 END
  END
BEGIN ~Second component~
)",
    "BACKUP ~b~ AUTHOR ~a~\n",
    // The later language: header items and flags in any order, values,
    // loops, functions, inlined files, library END.
    R"(BACKUP ~later/backup~ SUPPORT ~me~ VERSION ~v1~ README ~r-%LANGUAGE%.txt~ ~r.txt~
ALWAYS
  ACTION_IF NOT VARIABLE_IS_SET ch BEGIN OUTER_SET is_ee = (GAME_IS ~bg2ee eet~) ? 1 : 0 END
END
AUTO_TRA ~later/%s~
LANGUAGE ~English~ ~english~ ~later/english/setup.tra~
BEGIN @1 DESIGNATED 10 LABEL ~main~ SUBCOMPONENT @2
  REQUIRE_PREDICATE GAME_IS ~tob bgt~ AND !(x > 0x6) OR NOT "%a%" STR_EQ "" @3
  REQUIRE_COMPONENT ~later.tp2~ ~0~ @4 FORBID_COMPONENT ~x.tp2~ 2 ~no~
  <<<<<<<< .../inlined/f.tph
OUTER_SPRINT name ~a%b%c~
>>>>>>>>
  INCLUDE ~.../inlined/f.tph~ ~%MOD_FOLDER%/lib/x.tpa~
  OUTER_FOR (i = 1 ; i <= 10 ; ++i) BEGIN OUTER_SPRINT $arr(~%i%~ ~x~) ~v~ END
  DEFINE_PATCH_FUNCTION f INT_VAR a = 1 b STR_VAR s = ~x~ RET r RET_ARRAY arr BEGIN
    READ_LONG 0x10 off PATCH_IF (off >= 0) BEGIN WRITE_SHORT off + 2 BNOT 0 END ELSE PATCH_IF 1 BEGIN END
    r = 2 ** 3 ** 2 - SHORT_AT 0x74 << 1 | THIS & 0xffff
  END
  COPY_EXISTING_REGEXP - GLOB ~^alora[0-9]*\.cre~ ~override~
    LPF f INT_VAR a = 1 + (2 << 16) b = 3 STR_VAR s = EVAL ~%x%~ RET r END
    WRITE_ASCIIE DIALOG ~%DEST_RES%~ #8 SAY NAME1 ~Hi~ [SND] ADD_CRE_ITEM ~x~ #0 #0 #0 ~I~ ~S~ EQUIP
    x = 1 ++y BUT_ONLY IF_EXISTS
  ACTION_MATCH ~%LANGUAGE%~ WITH ~english~ ~en~ BEGIN END DEFAULT WARN ~w~ END
  ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => 1 END ACTION_PHP_EACH m AS k => v BEGIN END
/* a /* nested */ comment */ COMPILE EVALUATE_BUFFER ~later/a.d~ USING ~later/%s/a.tra~
)",
};

// Libraries: the actions INCLUDE reads, and patches standing alone.
const std::vector<std::string> tp2_library_sources = {
    "OUTER_SPRINT a ~b~\nOUTER_SET c = 1 + 2 * 3\nEND\n",
    "DEFINE_ACTION_MACRO m BEGIN OUTER_INNER_PATCH ~x~ BEGIN REPLACE_EVALUATE ~a\\(b\\)~ BEGIN "
    "SPRINT r \"%MATCH1%\" END ~%r%~ END END\n",
};

std::vector<std::string> bcs_seeds() {
  // One object block, reused wherever the script needs one. It is joined without a separator, so
  // "30" + o reads as 30OB and the reader has to split a number from the tag after it.
  const std::string o = "OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n";
  // From least to most unusual: a script with no blocks, one with a full condition and response,
  // and one with \r\n line ends, an empty condition and a response weight of -1.
  return {"SC\nSC\n",
          "SC\nCR\nCO\nTR\n16399 1 1 0 0 \"GLOBALx\" \"\" " + o + "TR\nCO\nRS\nRE\n100AC\n30" + o + o +
              o + "1 0 0 0 0\"GLOBALx\" \"\" AC\nRE\nRS\nCR\nSC\n",
          "SC\r\nCR\r\nCO\r\nCO\r\nRS\r\nRE\r\n-1RE\r\nRS\r\nCR\r\nSC\r\n"};
}

// Main writes these without a trial parse and leaves them out of the lexer seeds, so a mistake
// here isn't reported. They cover nested comments, points, object lists and calls inside calls.
const std::vector<std::string> baf_sources = {
    "IF\n\t!Global(\"a\",\"GLOBAL\",1)\n\tOR(2)\n\t\tSee([PC])\n\t\tSee(NearestEnemyOf(Myself))\nTHEN\n"
    "\tRESPONSE #100\n\t\tSetGlobal(\"a\",\"LOCALS\",1)\n\t\tActionOverride(\"Jan\",MoveToPoint([-1.-1]))\n"
    "\tRESPONSE #0\nEND\n",
    "IF StateCheck(Myself,STATE_SLEEPING|STATE_HELPLESS) GlobalTimerExpired(\"t\",\"GLOBAL\") THEN "
    "RESPONSE #5 SaveLocation(\"LOCALS\",\"l\",[1.2]) ApplySpellRES(\"sp\",LastSeenBy()) "
    "Swap(\"x\",[ENEMY.0.0.1]) /* c /* n */ */ END // end",
    "IF TriggerOverride(Player1,See(Myself)) THEN RESPONSE #1 EscapeAreaMove(\"AR0020\",672,604,3) "
    "Attack(~name~) END",
};

std::vector<std::string> regex_seeds() {
  // Pattern and template as the fuzz target reads them: each a string in
  // which "\\" stands for one backslash and "\" + another byte ends it; the
  // rest is the text, its last byte choosing case folding.
  const auto seed = [](std::string pattern, std::string templ, std::string text, bool fold) {
    // Doubles each backslash and closes with a backslash and x. The pattern \(a+\) is stored as
    // \\(a+\\)\x and reads back unchanged.
    const auto escaped = [](const std::string& s) {
      std::string r;
      for (char c : s) r += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return r + "\\x";
    };
    // The text needs no escaping because the target takes all remaining bytes for it. Pattern and
    // template must stay under 64 and 32 characters: at the limit the target stops reading before
    // the end mark, which would then spill into the next field.
    return escaped(pattern) + escaped(templ) + text + std::string(1, fold ? '\1' : '\0');
  };
  // Some pairs are meant to be refused or to sit at the edge: a template naming group 2 where the
  // pattern has one group, a template that is a lone backslash, and a pattern that begins with a
  // star.
  return {
      seed("\\(a+\\)\\|b", "<\\1\\0>", "aaab ba\nab", false),
      seed("^[^ \t]*$", "\\\\", "line one\nline\ttwo\n", false),
      seed("\\<w\\w*\\>", "[\\0]", "word wide W\xc9 w", true),
      seed("[\r\n]+", "\n", "a\r\nb\n\nc", false),
      seed("x\\(y\\)?z\\1", "\\2", "xzxyzy", false),
      seed("[]a-c]\\b.", "\\", "]a b c", true),
      seed("*a+?", "", "*aa+", false),
  };
}

// Cell, then the table text, then a last byte choosing the column (read as
// the regex seeds are).
std::vector<std::string> tptable_seeds() {
  // Only the cell is escaped; the table runs as it is up to the last byte.
  const auto seed = [](const std::string& cell, const std::string& table, char column) {
    std::string r;
    for (char c : cell) r += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return r + "\\x" + table + std::string(1, column);
  };
  // The tables vary line ends, blank lines and field widths. In the second, column byte 25 lies
  // past the twenty headers A to T; the third has a row named 9223372036854775807, the largest
  // signed 64-bit number, where adding one would overflow.
  return {
      seed("NEWKIT", "2DA V1.0\r\n*\r\n         ROWNAME LOWER MIXED HELP\r\n"
                     "1  ABC 100 200 300\r\n2  DEF 101 201 301\r\n", 2),
      seed("$", "2DA V1.0\n0\n A B C D E F G H I J K L M N O P Q R S T\n"
                "0 a_field_of_more_than_twenty_characters b\n\n\n9 x\n", 25),
      seed("x", "2DA V1.0\r0\r\n\tCOL\r\n9223372036854775807 v\r\n", 0),
      seed("", "", 1),
  };
}

std::vector<std::string> dictionary() {
  std::vector<std::string> words;
  // Walks the token kinds from ActionIf to the end, so a keyword added in that range reaches the
  // dictionary without a change here. One placed before ActionIf would be missed.
  for (int k = static_cast<int>(dlexer::Kind::ActionIf); k < dlexer::kind_count; ++k) {
    const std::string name = dlexer::kind_name(static_cast<dlexer::Kind>(k));
    // Drops kinds whose name isn't itself a word the lexer knows.
    if (dlexer::keyword(name)) words.push_back(name);
  }
  // Adds operators, delimiters and short forms by hand. The line feed is fine here, as write_dict
  // escapes it.
  for (const char* w : {"EXTEND", "CHAIN", "R_S_T", "A_S_T", "A_T_T", "R_T_T", "R_A_T", "I_C_T",
                        "I_C_T2", "I_C_T3", "I_C_T4", "+", "++", "_", "%x%",
                        "I_S_I", "R_B_B", "~", "\"", "%", "[", "]", "@", "#", "#-", "!", "=",
                        "==", "(", ")", "//", "/*", "*/", "0x", "0b", "0o", "\n"})
    words.push_back(w);
  return words;
}

// Writes one quoted entry a line in the form libFuzzer reads. The regex word \( comes out as
// "\x5C(".
void write_dict(const std::string& name, const std::vector<std::string>& words) {
  std::ofstream f(fs::path(out_dir) / name, std::ios::binary);
  for (const std::string& w : words) {
    f << '"';
    // Unsigned is needed: a signed 0xC0 would widen to a negative int and print as FFFFFFC0
    // instead of C0.
    for (unsigned char c : w) {
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        f << hex;
      } else {
        f << c;
      }
    }
    f << "\"\n";
  }
}

// One seed per edit: the edit's number, then a small file of its format.
std::vector<std::string> section_seeds() {
  using namespace testing;
  // The creature holds at least one record in each kind of section, with item and spell named "a",
  // which is also a name the remove-item edit looks for.
  const std::string cre = binary_file(cre_file(
      {cre_known({known_spell("a", 0, 0)}), cre_pages({spell_page(0, 0, 1, 0, 1)}),
       cre_memorized({memorized_spell("a")}), cre_items({cre_item("a")}), cre_slots(slot_table({{1, 0}}, 0)),
       cre_effects({std::string(264, 'e')})}));
  const std::string sto = binary_file(sto_file({sto_sale({sale_item("a")}), sto_purchases({1})}));
  const std::string spl = binary_file(itm_spl_file(
      "SPL V1  ", {abilities({ability(40, 1, 1)}), features({feature(0), feature(1)})}, 0, 1));
  const std::string are = binary_file(are_file(
      {are_part("actors", {are_actor("a", 0, 0)}), are_part("regions", {are_region("r", 0, 1)}),
       are_part("containers", {are_container("c", 0, 1, 0, 1)}), are_part("items", {are_item("i")}),
       are_part("vertices", {vertex(1, 1)})}));
  std::vector<std::string> seeds;
  // The number doubles as the edit selector of the sections target, so the ranges must follow its
  // switch: 0 to 4 edit creatures, 5 a store, 6 to 8 a spell, 9 to 11 an area. Values below 16
  // leave the bits 0x10 and 0x20, which pick variants of an edit, clear.
  for (int i = 0; i < 12; ++i) {
    const std::string& file = i < 5 ? cre : i == 5 ? sto : i < 9 ? spl : are;
    seeds.push_back(std::string(1, char(i)) + file);
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 1;
  }
  out_dir = argv[1];
  null_console = std::fopen("/dev/null", "w");
  // Has to come before the first script seed, so that the parsers' reports stay hidden unless
  // write_scripts turns them on.
  util::set_console(null_console);
  // The text hooks of the D and TP2 targets.
  fuzz::bind_text_hooks();

  write("key_fuzz", key_seeds());
  write("game_fuzz", game_seeds());
  write("biff_fuzz", biff_seeds());
  write("bifc_fuzz", bifc_seeds());
  write("tlk_fuzz", tlk_seeds());
  write("saved_strings_fuzz", saved_strings_seeds());
  write("dlg_fuzz", dlg_seeds());
  // The same dialogues serve the reader and the graph target, each with its own directory.
  write("dlg_graph_fuzz", dlg_seeds());
  write("effects_fuzz", effect_seeds());
  write("automate_fuzz", automate_seeds());
  write("sections_fuzz", section_seeds());
  write("regex_fuzz", regex_seeds());
  write("tptable_fuzz", tptable_seeds());
  // This target reads the same bytes differently: its numbers come from the end of the input, up
  // to fourteen bytes, and the cell from the front, so the table loses its tail to them.
  write("tp_patch_fuzz", tptable_seeds());

  std::vector<std::string> all_scripts;
  // The lexer gets the scripts of four languages in one directory, numbered on from list to list:
  // 4 + 2 + 2 + 3 gives seed_0 to seed_10. The TP2 libraries and BAF scripts aren't among them.
  for (const auto* list : {&d_sources, &tra_sources, &log_sources, &tp2_sources})
    all_scripts.insert(all_scripts.end(), list->begin(), list->end());
  write("dlexer_fuzz", all_scripts);
  write_scripts("d_fuzz", d_sources, [](const std::string& s) { dparser::parse_d("seed.d", s); });
  // No second check is needed, as the line above has just parsed the same list.
  write("dc_fuzz", d_sources);
  write_scripts("tra_fuzz", tra_sources,
                [](const std::string& s) { dparser::parse_tra("seed.tra", s); });
  write_scripts("log_fuzz", log_sources,
                [](const std::string& s) { tp2parser::parse_log("seed.log", s); });
  // Works on a copy, since the source list is constant and the lexer seeds use it without the
  // libraries.
  std::vector<std::string> tp2_seeds = tp2_sources;
  tp2_seeds.insert(tp2_seeds.end(), tp2_library_sources.begin(), tp2_library_sources.end());
  write_scripts("tp2_fuzz", tp2_seeds, [](const std::string& s) {
    // A script, or else a library.
    if (s.rfind("BACKUP", 0) == 0)
      tp2parser::parse_tp2("seed.tp2", s);
    else
      tp2parser::parse_tp2_actions("seed.tpa", s);
  });

  write("bcs_fuzz", bcs_seeds());
  write("baf_fuzz", baf_sources);

  write_dict("script.dict", dictionary());
  // The last two entries are the two cases of one accented letter in Latin-1, useful for case
  // folding beyond ASCII.
  write_dict("regex.dict", {"\\(", "\\)", "\\|", "\\1", "\\2", "\\9", "\\w", "\\W", "\\<", "\\>",
                            "\\b", "\\B", "\\0", "\\\\", "[^", "[]", "a-z", "*", "+", "?", "^",
                            "$", ".", "\\{", "\xc0", "\xe0"});
  // Bad seeds don't change the exit status, so a build step that runs this tool carries on.
  if (bad_seeds) std::fprintf(stderr, "WARNING: %d script seeds do not parse\n", bad_seeds);
  return 0;
}
