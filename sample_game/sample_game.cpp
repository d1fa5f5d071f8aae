// tavik-sample-game [--full] DIR: writes a small but complete game into DIR,
// with a small mod beside it, for trying the program out (docs/guide.md uses
// the small game, scripts/demo.sh the full one).
//
// DIR/chitin.key          the resource index: two archives
// DIR/data/base.bif       plain archive: GUARD.DLG, SW1H01.ITM, AR0100.BCS
// DIR/data/extra.bif      compressed (BIFC) archive: SPWI101.SPL, MUSIC.2DA
// DIR/dialog.tlk          the string table; DIALOGF.TLK with female variants
// DIR/override/           imoen.dlg, WINSKI.DLG, items.2da, baldur.bcs, the
//                         guard's creature guard.cre and a store, smith.sto
// DIR/mymod.tp2           two components: patch the sword, compile the D file
// DIR/mymod/              guard.d, english.tra, backup/
//
// --full adds the parts below. Of the files above it changes only the key (a
// third archive after the first two) and the string tables (entries after
// the first 13), so the small game's resources and strings keep their numbers.
//
// DIR/data/more.bif       plain archive: the kit tables of the rules
//                         (CLASWEAP, WEAPPROF, ABCLASRQ, ...) and two more area
//                         scripts, AR0200.BCS and AR0300.BCS
// DIR/dialog.tlk          entries 13 on: an innkeeper, a ring, a spell, an area;
//                         DIALOGF.TLK greets a woman otherwise, with another sound
// DIR/override/           innkeep.dlg (weights out of order, journal texts,
//                         replies into GUARD), kitlist.2da, songlist.2da, and
//                         ring01.itm, spwi116.spl, nosleep.eff, innkeep.cre,
//                         ar0200.are, whose texts lie above entry 12
// DIR/music/              the music of the song list
// DIR/wayfarer.tp2        a mod in English and German: an item copied and
//                         patched, a D file, script extension, a kit, a song
// DIR/wayfarer/           its D, TRA, script, table, creature and music files

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "support/biff_writer.h"
#include "support/dlg_writer.h"
#include "support/effect_files.h"
#include "support/ie_files.h"
#include "support/key_writer.h"
#include "support/tlk_writer.h"

namespace {

using namespace tavik::testing;
namespace fs = std::filesystem;

// Resource type codes of the KEY index.
constexpr std::uint16_t type_itm = 0x3ED;
constexpr std::uint16_t type_spl = 0x3EE;
constexpr std::uint16_t type_bcs = 0x3EF;
constexpr std::uint16_t type_dlg = 0x3F3;
constexpr std::uint16_t type_2da = 0x3F4;

// Transition flag bits of a DLG file.
constexpr std::int32_t has_reply = 1, has_trigger = 2, has_action = 4, exits = 8,
                       has_journal = 16;
// The journal bit the game reads as "a note, not a quest".
constexpr std::int32_t journal_note = 128;

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + file.string());
}

// The male and female string tables; entry 9 differs between them.
std::vector<TlkRow> strings(bool female) {
  return {
      {"<NO TEXT>"},
      {"Halt! Who goes there?", "GUARD01"},
      {"A friend."},
      {"Move along, then."},
      {"I seek the library."},
      {"It's north of the temple. Mind the beggars."},
      {"Long Sword"},
      {"A plain but well-balanced long sword."},
      {"Hiya! Where are we off to today?"},
      {female ? "Well met, madam." : "Well met, sir."},
      {"Do not trouble me, I am rehearsing."},
      {"Farewell."},
      {"Magic Missile"},
  };
}

// GUARD: a greeting with two replies, each leading to a closing line.
std::string guard_dlg() {
  DlgFile f;
  f.states = {{1, 0, 2, 0}, {3, 2, 1, -1}, {5, 3, 1, -1}};
  f.state_triggers = {"NumTimesTalkedTo(0)"};
  f.transition_triggers = {"", "Global(\"Library\",\"GLOBAL\",0)"};
  f.actions = {"SetGlobal(\"Library\",\"GLOBAL\",1)"};
  DlgTransitionRow to_1{has_reply, 2, 0, 0, 0, "GUARD", 1};
  DlgTransitionRow to_2{has_reply | has_trigger | has_action, 4, 0, 1, 0, "GUARD", 2};
  DlgTransitionRow end{exits, 0, 0, 0, 0, "", 0};
  f.transitions = {to_1, to_2, end, end};
  return dlg_file(f);
}

// IMOEN: one line and a reply that hands over to WINSKI.
std::string imoen_dlg() {
  DlgFile f;
  f.flags = 1;
  f.states = {{8, 0, 2, -1}};
  DlgTransitionRow to_winski{has_reply, 9, 0, 0, 0, "WINSKI", 0};
  DlgTransitionRow bye{has_reply | exits, 11, 0, 0, 0, "", 0};
  f.transitions = {to_winski, bye};
  return dlg_file(f);
}

std::string winski_dlg() {
  DlgFile f;
  f.states = {{10, 0, 1, -1}};
  f.transitions = {{exits, 0, 0, 0, 0, "", 0}};
  return dlg_file(f);
}

// A compiled script of one block, in the layout of the games' own scripts:
// if it is the first run, set a global.
std::string bcs(const std::string& global) {
  const std::string object = "OB\n0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n";
  return "SC\nCR\nCO\nTR\n16399 0 0 0 0 \"GLOBAL" + global + "\" \"\" " + object +
         "TR\nCO\nRS\nRE\n100AC\n30" + object +
         object + object + "1 0 0 0 0\"GLOBAL" + global + "\" \"\" AC\nRE\nRS\nCR\nSC\n";
}

const char* const mod_tp2 =
    "// A small sample mod: a sharper sword, and a few more words from the guard.\n"
    "BACKUP ~mymod/backup~\n"
    "AUTHOR ~sample-mod-author~\n"
    "\n"
    "BEGIN ~A sharper long sword~\n"
    "  COPY_EXISTING ~SW1H01.ITM~ ~override/SW1H01.ITM~\n"
    "    WRITE_LONG 0x34 250  // price\n"
    "    SAY 0x0C ~Sharp Long Sword~\n"
    "\n"
    "BEGIN ~More words from the guard~\n"
    "  COMPILE ~mymod/guard.d~ USING ~mymod/english.tra~\n";

const char* const mod_d =
    "// The guard learns a new answer, and a new character appears.\n"
    "APPEND ~GUARD~\n"
    "  IF ~~ THEN BEGIN rumours\n"
    "    SAY @1\n"
    "    IF ~~ THEN REPLY @2 EXIT\n"
    "  END\n"
    "END\n"
    "\n"
    "BEGIN ~MYSAGE~\n"
    "IF ~True()~ THEN BEGIN hello\n"
    "  SAY @3\n"
    "  IF ~~ THEN REPLY @4 GOTO bye\n"
    "  IF ~~ THEN REPLY #11 EXIT\n"
    "END\n"
    "IF ~~ THEN BEGIN bye\n"
    "  SAY @5 = @6\n"
    "  IF ~~ THEN EXTERN ~GUARD~ rumours\n"
    "END\n";

const char* const mod_tra =
    "// English texts of the sample mod\n"
    "@1 = ~They say the sewers are full of rats the size of dogs.~\n"
    "@2 = ~Thanks for the warning.~\n"
    "@3 = ~Greetings, traveller. Care for a word of wisdom?~ [SAGE01]\n"
    "@4 = ~Go on.~\n"
    "@5 = ~Ask the guard about the sewers.~\n"
    "@6 = ~He knows more than he lets on.~\n";

// ---------------------------------------------------------------------------
// The full game (--full)

// Entries 13 on of the string tables. Entry 14 greets a woman otherwise, with
// another sound; the innkeeper's journal note is entry 20.
enum FullString : std::int32_t {
  s_marla = 13,
  s_welcome,
  s_back_again,
  s_long_road,
  s_room,
  s_news,
  s_ask_guard,
  s_journal_room,
  s_five_gold,
  s_ring,
  s_ring_desc,
  s_iron_ring,
  s_iron_ring_desc,
  s_sure_of_way,
  s_sleep,
  s_drowsy,
  s_well,
  s_notice,
  s_road_north,
};

std::vector<TlkRow> more_strings(bool female) {
  return {
      {"Marla"},
      female ? TlkRow{"Welcome to the Rusty Lantern, my lady.", "MARLA01F"}
             : TlkRow{"Welcome to the Rusty Lantern, good sir.", "MARLA01"},
      {"Back again? The usual, then."},
      {"You look like you have walked a long road."},
      {"A room for the night."},
      {"Any news?"},
      {"Ask the guard at the gate. He hears everything."},
      {"I took a room at the Rusty Lantern."},
      {"That will be five gold. Sleep well."},
      {"Ring of the Wayfarer"},
      {"This iron ring is said to keep its wearer on the right road."},
      {"Iron Ring"},
      {"A plain iron ring."},
      {"You feel sure of your way."},
      {"Sleep"},
      {"Drowsiness overcomes you."},
      {"The old well"},
      {"A notice: rooms to let at the Rusty Lantern."},
      {"The road north leads to the library."},
  };
}

std::vector<TlkRow> full_strings(bool female) {
  std::vector<TlkRow> rows = strings(female);
  for (TlkRow& r : more_strings(female)) rows.push_back(std::move(r));
  return rows;
}

// INNKEEP: three greetings whose triggers the file keeps out of state order
// (the game checks NumTimesTalkedTo(0) first), a reply with an action and a
// journal note, and replies that hand over to GUARD.
std::string innkeep_dlg() {
  DlgFile f;
  f.flags = 3;
  f.states = {
      {s_back_again, 0, 1, 1},  // weight 1
      {s_welcome, 1, 3, 0},     // weight 0: checked first
      {s_long_road, 4, 2, 2},   // weight 2
      {s_five_gold, 6, 1, -1},
      {s_ask_guard, 7, 1, -1},
  };
  f.state_triggers = {"NumTimesTalkedTo(0)", "Global(\"WF_Room\",\"GLOBAL\",1)", "True()"};
  f.transition_triggers = {"!Global(\"Library\",\"GLOBAL\",1)"};
  // One action entry per transition, and the texts in the order the program
  // writes them, so that loading and saving the file gives it back unchanged.
  const std::string pay = "SetGlobal(\"WF_Room\",\"GLOBAL\",1)\r\nTakePartyGold(5)";
  f.actions = {pay, pay};
  f.texts_by_transition = true;
  const DlgTransitionRow bye{has_reply | exits, 11, 0, 0, 0, "", 0};
  const std::int32_t take_room = has_reply | has_action | has_journal | journal_note;
  f.transitions = {
      bye,
      {take_room, s_room, s_journal_room, 0, 0, "INNKEEP", 3},
      {has_reply, s_news, 0, 0, 0, "INNKEEP", 4},
      bye,
      {take_room, s_room, s_journal_room, 0, 1, "INNKEEP", 3},
      {has_reply | has_trigger, 4, 0, 0, 0, "GUARD", 2},
      {exits, 0, 0, 0, 0, "", 0},
      {0, 0, 0, 0, 0, "GUARD", 0},
  };
  return dlg_file(f);
}

// A 2DA table: the signature, the default value, the column names, the rows.
std::string table(const std::string& default_value, const std::vector<std::string>& lines) {
  std::string out = "2DA V1.0\r\n" + default_value + "\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The tables a kit is added to: what the game ships of them, for two kits.
struct NamedTable {
  const char* name;
  std::string text;
};
std::vector<NamedTable> kit_tables() {
  return {
      {"CLASWEAP", table("0", {"           DAGGER  LARGE_SWORD  BOW",
                               "BERSERKER  1       1            0",
                               "ARCHER     1       0            1"})},
      {"WEAPPROF", table("0", {"             ID   FIGHTER  BERSERKER  ARCHER",
                               "LARGE_SWORD  89   2        2          1",
                               "SMALL_SWORD  90   2        2          1",
                               "BOW          91   2        0          2",
                               "SPEAR        92   2        2          1"})},
      {"ABCLASRQ", table("0", {"           MIN_STR  MIN_DEX  MIN_CON  MIN_INT  MIN_WIS  MIN_CHR",
                               "BERSERKER  15       0        15       0        0        0",
                               "ARCHER     0        15       0        0        0        0"})},
      {"ABCLSMOD", table("0", {"           STR  DEX  CON  INT  WIS  CHR",
                               "BERSERKER  0    0    0    0    0    0",
                               "ARCHER     0    0    0    0    0    0"})},
      {"ABDCDSRQ", table("0", {"           MIN_STR  MIN_DEX  MIN_CON  MIN_INT  MIN_WIS  MIN_CHR",
                               "BERSERKER  15       0        15       0        0        0",
                               "ARCHER     0        15       0        0        0        0"})},
      {"ABDCSCRQ", table("0", {"           MIN_STR  MIN_DEX  MIN_CON  MIN_INT  MIN_WIS  MIN_CHR",
                               "BERSERKER  17       0        17       0        0        0",
                               "ARCHER     0        17       0        0        0        0"})},
      {"ALIGNMNT", table("0", {"           LG  LN  LE  NG  TN  NE  CG  CN  CE",
                               "BERSERKER  1   1   1   1   1   1   1   1   1",
                               "ARCHER     1   1   1   1   1   1   1   1   1"})},
      {"DUALCLAS", table("0", {"           FIGHTER  CLERIC  MAGE  THIEF  DRUID  RANGER",
                               "BERSERKER  0        0       0     0      0      0",
                               "ARCHER     0        0       0     0      0      0"})},
      {"LUABBR", table("Ftr", {"           ABBREV", "FIGHTER    Ftr", "BERSERKER  Brs",
                               "ARCHER     Arc"})},
      {"25STWEAP", table("*", {"       FIGHTER  BERSERKER  ARCHER",
                               "SLOT1  SW1H01   SW1H01     SW1H01",
                               "SLOT2  *        *          *"})},
      // The kits a human fighter may choose, by their KITLIST.2DA rows.
      {"K_F_H", table("0", {"    KIT", "0   0", "1   1", "2   2"})},
  };
}

// PROFICIENCY is the kit's column of WEAPPROF.2DA, counting FIGHTER as 0, as
// ADD_KIT numbers the column it appends.
std::string kitlist() {
  return table("*", {"    ROWNAME    LOWER  MIXED  HELP  ABILITIES  PROFICIENCY  UNUSABLE",
                     "0   RESERVE    *      *      *     *          *            *",
                     "1   BERSERKER  *      *      *     CLABFI02   1            0x00004000",
                     "2   ARCHER     *      *      *     CLABFI03   2            0x00008000"});
}

std::string songlist() {
  return table("****", {"    NAME      FILE", "0   NO_MUSIC  ****", "1   TAVERN    mtavern.mus",
                        "2   BATTLE    mbattle.mus"});
}

// A music playlist: the track's directory and its parts.
std::string playlist(const std::string& name) { return name + "\r\n2\r\nA1\r\nA2\r\n"; }

const char* const wayfarer_tp2 =
    "// The Wayfarer: a sample mod in two languages. Its texts are in\n"
    "// wayfarer/english and wayfarer/german; each D file finds its TRA file there.\n"
    "BACKUP ~wayfarer/backup~\n"
    "AUTHOR ~sample-mod-author~\n"
    "AUTO_TRA ~wayfarer/%s~\n"
    "\n"
    "LANGUAGE ~English~ ~english~ ~wayfarer/english/setup.tra~\n"
    "LANGUAGE ~Deutsch~ ~german~ ~wayfarer/german/setup.tra~\n"
    "\n"
    "BEGIN @1  // a sword of its own, made from the game's long sword\n"
    "  COPY_EXISTING ~SW1H01.ITM~ ~override/WFSWORD.ITM~\n"
    "    SAY NAME1 @20\n"
    "    SAY NAME2 @20\n"
    "    SAY DESC @21\n"
    "    WRITE_LONG 0x34 400  // price\n"
    "  APPEND ~ITEMS.2DA~ ~WFSWORD   20        400~ UNLESS ~WFSWORD~\n"
    "\n"
    "BEGIN @2  // a scout, and a word with the innkeeper\n"
    "  COMPILE ~wayfarer/wayfarer.d~\n"
    "\n"
    "BEGIN @3  // the scout is noticed in every area of the town\n"
    "  EXTEND_TOP_REGEXP ~AR0[1-3]00\\.BCS~ ~wayfarer/wfarea.bcs~\n"
    "  EXTEND_BOTTOM ~BALDUR.BCS~ ~wayfarer/wfarea.bcs~\n"
    "    REPLACE_TEXTUALLY ~WF_Seen~ ~WF_Arrived~\n"
    "\n"
    "BEGIN @4  // the Wayfarer kit for fighters, and a scout who has it\n"
    "  ADD_KIT ~WAYFARER~\n"
    "    ~WAYFARER   1       1            1~                        // CLASWEAP.2DA\n"
    "    ~WAYFARER 1 2 2 2~                                         // WEAPPROF.2DA\n"
    "    ~WAYFARER   9        15       0        0        0        0~  // ABCLASRQ.2DA\n"
    "    ~WAYFARER   0        1        0        0        0        0~  // ABCLSMOD.2DA\n"
    "    ~WAYFARER   15       17       0        0        0        0~  // ABDCDSRQ.2DA\n"
    "    ~WAYFARER   17       0        0        0        0        0~  // ABDCSCRQ.2DA\n"
    "    ~WAYFARER   1   1   0   1   1   0   1   1   0~             // ALIGNMNT.2DA\n"
    "    ~WAYFARER   0        0       0     0      0      1~        // DUALCLAS.2DA\n"
    "    ~wayfarer/wfabil.2da~                                      // abilities\n"
    "    ~K_F_H~                                                    // who may take it\n"
    "    ~0x00010000~                                               // KITLIST.2DA\n"
    "    ~Wfr~                                                      // LUABBR.2DA\n"
    "    ~SW1H01 $~                                                 // 25STWEAP.2DA\n"
    "    SAY @10\n"
    "    SAY @11\n"
    "    SAY @12\n"
    "  COPY ~wayfarer/wfscout.cre~ ~override/WFSCOUT.CRE~\n"
    "    SAY NAME1 @13\n"
    "    SAY NAME2 @13\n"
    "    WRITE_LONG 0x244 ~%WAYFARER%~  // the kit, by its KITLIST.2DA row\n"
    "\n"
    "BEGIN @5  // a song for the road\n"
    "  ADD_MUSIC ~WF_Road~ ~wayfarer/music/wfroad.mus~\n";

const char* const wayfarer_d =
    "// The scout meets the party; the innkeeper learns of him. The scout's\n"
    "// second state is checked first (WEIGHT), once the party has met him.\n"
    "BEGIN ~WFSCOUT~\n"
    "IF WEIGHT #1 ~NumTimesTalkedTo(0)~ THEN BEGIN greet\n"
    "  SAY @1\n"
    "  IF ~~ THEN REPLY @2 JOURNAL @3 GOTO road\n"
    "  IF ~~ THEN REPLY @4 EXIT\n"
    "END\n"
    "\n"
    "IF WEIGHT #0 ~Global(\"WF_Met\",\"GLOBAL\",1)~ THEN BEGIN again\n"
    "  SAY @5\n"
    "  IF ~~ THEN EXIT\n"
    "END\n"
    "\n"
    "IF ~~ THEN BEGIN road\n"
    "  SAY @6 = @7\n"
    "  IF ~~ THEN DO ~SetGlobal(\"WF_Met\",\"GLOBAL\",1)~ EXTERN ~INNKEEP~ 2\n"
    "END\n"
    "\n"
    "EXTEND_BOTTOM ~INNKEEP~ 1\n"
    "  IF ~~ THEN REPLY @8 EXTERN ~WFSCOUT~ greet\n"
    "END\n";

// The mod's texts, in English and in German (Latin-1, as the game's tables).
struct ModTexts {
  const char* dir;
  const char* setup;
  const char* dialogue;
};
const ModTexts english = {
    "english",
    "// Component names, kit and item texts of the Wayfarer\n"
    "@1  = ~The Wayfarer's sword~\n"
    "@2  = ~A scout at the inn~\n"
    "@3  = ~Scripts that notice the scout~\n"
    "@4  = ~The Wayfarer kit~\n"
    "@5  = ~A song for the road~\n"
    "@10 = ~wayfarer~\n"
    "@11 = ~Wayfarer~\n"
    "@12 = ~WAYFARER: A fighter who has walked every road of the Sword Coast.~\n"
    "@13 = ~Tomas the Scout~\n"
    "@20 = ~Wayfarer's Sword~\n"
    "@21 = ~A long sword with a worn grip, carried over many roads.~\n",
    "// Texts of wayfarer.d\n"
    "@1 = ~Hail, friends. Tomas, scout of the gate watch.~ [WFSCOUT1]\n"
    "@2 = ~What news from the road?~\n"
    "@3 = ~Tomas the scout told me about the road north.~\n"
    "@4 = ~Not now.~\n"
    "@5 = ~Safe travels.~\n"
    "@6 = ~The road north is clear as far as the library.~\n"
    "@7 = ~Ask Marla at the inn for a room, if you need one.~ ~Ask Marla at the inn for a room, my lady.~\n"
    "@8 = ~Is that the scout by the fire?~\n",
};
const ModTexts german = {
    "german",
    "// Komponenten, Kit- und Gegenstandstexte des Wayfarer\n"
    "@1  = ~Das Schwert des Wanderers~\n"
    "@2  = ~Ein Kundschafter im Gasthaus~\n"
    "@3  = ~Skripte, die den Kundschafter bemerken~\n"
    "@4  = ~Das Wanderer-Kit~\n"
    "@5  = ~Ein Lied f\xfcr die Stra\xdf" "e~\n"
    "@10 = ~wanderer~\n"
    "@11 = ~Wanderer~\n"
    "@12 = ~WANDERER: Ein K\xe4mpfer, der jede Stra\xdf" "e der Schwertk\xfcste kennt.~\n"
    "@13 = ~Tomas der Kundschafter~\n"
    "@20 = ~Schwert des Wanderers~\n"
    "@21 = ~Ein Langschwert mit abgenutztem Griff.~\n",
    "// Texte von wayfarer.d\n"
    "@1 = ~Seid gegr\xfc\xdft, Freunde. Tomas, Kundschafter der Torwache.~ [WFSCOUT1]\n"
    "@2 = ~Was gibt es Neues von der Stra\xdf" "e?~\n"
    "@3 = ~Tomas der Kundschafter erz\xe4hlte mir von der Stra\xdf" "e nach Norden.~\n"
    "@4 = ~Nicht jetzt.~\n"
    "@5 = ~Gute Reise.~\n"
    "@6 = ~Die Stra\xdf" "e nach Norden ist frei bis zur Bibliothek.~\n"
    "@7 = ~Fragt Marla im Gasthaus nach einem Zimmer.~\n"
    "@8 = ~Ist das der Kundschafter am Feuer?~\n",
};

// The full game's files beside those of the archives, the key and the
// string tables.
void make_full_game_files(const fs::path& dir) {
  write(dir / "override/innkeep.dlg", innkeep_dlg());
  write(dir / "override/kitlist.2da", kitlist());
  write(dir / "override/songlist.2da", songlist());
  write(dir / "music/mtavern.mus", playlist("MTAVERN"));
  write(dir / "music/mbattle.mus", playlist("MBATTLE"));

  // Files whose texts lie above entry 12, as a mod author's own string table
  // would number them: for --automate and --list-eff.
  ItemFile ring;
  ring.name1 = s_iron_ring;
  ring.name2 = s_ring;
  ring.unidentified_desc = s_iron_ring_desc;
  ring.desc = s_ring_desc;
  ring.effects = {{139, 1, s_sure_of_way, 0},  // display a string
                  {101, 1, 0, 25},              // immunity to poison
                  {61, 1, 0, 0},                // the table's own "Unknown (3D)"
                  {320, 1, 0, 0},               // past the end of the table
                  {0, 1, 2, 0}};                // AC bonus
  write(dir / "override/ring01.itm", item_bytes(ring));
  ItemFile sleep;
  sleep.signature = "SPL V1  ";
  sleep.name1 = s_sleep;
  sleep.name2 = -1;
  sleep.unidentified_desc = 12;  // below the threshold: no SAY line
  sleep.effects = {{39, 2, 0, 0}, {139, 2, s_drowsy, 0}};
  write(dir / "override/spwi116.spl", item_bytes(sleep));
  write(dir / "override/nosleep.eff", eff_bytes(101, 1, 0, 39));
  write(dir / "override/innkeep.cre", cre_bytes(s_marla, s_marla));
  write(dir / "override/ar0200.are", are_bytes("AREAV1.0", 0x200, {s_well, s_notice, 5}));

  // The mod.
  write(dir / "wayfarer.tp2", wayfarer_tp2);
  write(dir / "wayfarer/wayfarer.d", wayfarer_d);
  for (const ModTexts& t : {english, german}) {
    write(dir / "wayfarer" / t.dir / "setup.tra", t.setup);
    write(dir / "wayfarer" / t.dir / "wayfarer.tra", t.dialogue);
  }
  write(dir / "wayfarer/wfarea.bcs", bcs("WF_Seen"));
  write(dir / "wayfarer/wfabil.2da",
        table("****", {"           1           2     3", "ABILITY1   GA_SPWI116  ****  ****"}));
  write(dir / "wayfarer/wfscout.cre", cre_bytes(-1, -1));
  write(dir / "wayfarer/music/wfroad.mus", playlist("WFROAD"));
  fs::create_directories(dir / "wayfarer/backup");
}

void make_game(const fs::path& dir, bool full) {
  BiffWriter base;
  const int guard = base.add_file(guard_dlg(), type_dlg);
  ItemFile sword;
  sword.name1 = sword.name2 = 6;
  sword.desc = sword.unidentified_desc = 7;
  sword.effects = {{139, 1, 6, 0}, {1, 1, 1, 0}};
  const int sw1h01 = base.add_file(item_bytes(sword), type_itm);
  const int ar0100 = base.add_file(bcs("AR0100_Visited"), type_bcs);

  BiffWriter extra;
  ItemFile spell;
  spell.signature = "SPL V1  ";
  spell.name1 = spell.name2 = 12;
  spell.effects = {{12, 2, 5, 0}};
  const int spwi101 = extra.add_file(item_bytes(spell), type_spl);
  const int music = extra.add_file(
      "2DA V1.0\n*\n          RESOURCE\nTAVERN    MTAVERN\nBATTLE    MBATTLE\n", type_2da);

  const std::string base_bytes = base.bytes();
  const std::string extra_bytes = bifc_of(extra.bytes(), 64);
  KeyWriter key;
  const std::uint32_t base_index =
      key.add_biff("data\\base.bif", static_cast<std::uint32_t>(base_bytes.size()));
  const std::uint32_t extra_index =
      key.add_biff("data\\extra.bif", static_cast<std::uint32_t>(extra_bytes.size()));
  key.add_resource("GUARD", type_dlg, base_index, guard);
  key.add_resource("SW1H01", type_itm, base_index, sw1h01);
  key.add_resource("AR0100", type_bcs, base_index, ar0100);
  key.add_resource("SPWI101", type_spl, extra_index, spwi101);
  key.add_resource("MUSIC", type_2da, extra_index, music);
  if (full) {
    // A third archive, after the first two and their resources.
    BiffWriter more;
    std::vector<std::pair<std::string, int>> more_files;
    for (const NamedTable& t : kit_tables())
      more_files.push_back({t.name, more.add_file(t.text, type_2da)});
    const int ar0200 = more.add_file(bcs("AR0200_Visited"), type_bcs);
    const int ar0300 = more.add_file(bcs("AR0300_Visited"), type_bcs);
    const std::string more_bytes = more.bytes();
    const std::uint32_t more_index =
        key.add_biff("data\\more.bif", static_cast<std::uint32_t>(more_bytes.size()));
    for (const auto& [name, index] : more_files) key.add_resource(name, type_2da, more_index, index);
    key.add_resource("AR0200", type_bcs, more_index, ar0200);
    key.add_resource("AR0300", type_bcs, more_index, ar0300);
    write(dir / "data/more.bif", more_bytes);
  }

  write(dir / "chitin.key", key.bytes());
  write(dir / "data/base.bif", base_bytes);
  write(dir / "data/extra.bif", extra_bytes);
  write(dir / "dialog.tlk", tlk_file(full ? full_strings(false) : strings(false)));
  write(dir / "dialogf.tlk", tlk_file(full ? full_strings(true) : strings(true)));

  // Loose files, in the mixed letter case that real installations have.
  write(dir / "override/imoen.dlg", imoen_dlg());
  write(dir / "override/WINSKI.DLG", winski_dlg());
  write(dir / "override/items.2da",
        "2DA V1.0\n*\n          NAME      PRICE\nSW1H01    6         15\nSPWI101   12        0\n");
  write(dir / "override/baldur.bcs", bcs("Chapter"));
  // The guard wears a helmet; the smith sells healing potions and buys
  // weapons (item type 20, long swords).
  write(dir / "override/guard.cre",
        binary_file(cre_file({cre_known(), cre_pages(), cre_memorized(), cre_effects(),
                              cre_items({cre_item("HELM01", 0, 0, 0, 1)}),
                              cre_slots(slot_table({{0, 0}}))})));
  write(dir / "override/smith.sto",
        binary_file(sto_file({sto_sale({sale_item("POTN08", 0, 5)}), sto_purchases({20})})));

  write(dir / "mymod.tp2", mod_tp2);
  write(dir / "mymod/guard.d", mod_d);
  write(dir / "mymod/english.tra", mod_tra);
  fs::create_directories(dir / "mymod/backup");
  if (full) make_full_game_files(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc == 3 && std::string(argv[1]) == "--full";
  // An option in place of DIR is a mistake, not a directory to fill.
  if (argc != 2 + full || argv[1 + full][0] == '-') {
    std::fprintf(stderr,
                 "usage: %s [--full] DIR\nwrites a small sample game and mod into DIR;\n"
                 "--full adds a kit's tables, music, more dialogues and files, and a\n"
                 "second mod in two languages\n",
                 argc > 0 ? argv[0] : "tavik-sample-game");
    return 2;
  }
  const char* dir = argv[1 + full];
  try {
    make_game(dir, full);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  std::printf("%s written to %s\n", full ? "full sample game" : "sample game", dir);
  return 0;
}
