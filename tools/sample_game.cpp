// tavik-sample-game DIR: writes a small but complete game into DIR, with a
// small mod beside it, for trying the program out (scripts/demo.sh).
//
// DIR/chitin.key          the resource index: two archives
// DIR/data/base.bif       plain archive: GUARD.DLG, SW1H01.ITM, AR0100.BCS
// DIR/data/extra.bif      compressed (BIFC) archive: SPWI101.SPL, MUSIC.2DA
// DIR/dialog.tlk          the string table; DIALOGF.TLK with female variants
// DIR/override/           imoen.dlg, WINSKI.DLG, items.2da, baldur.bcs
// DIR/mymod.tp2           two components: patch the sword, compile the D file
// DIR/mymod/              guard.d, english.tra, backup/

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util.h"
#include "support/biff_writer.h"
#include "support/dlg_writer.h"
#include "support/effect_files.h"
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
constexpr std::int32_t has_reply = 1, has_trigger = 2, has_action = 4, exits = 8;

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

// A compiled script of one block: if it is the first run, set a global.
std::string bcs(const std::string& global) {
  return "SC\nCR\nCO\nTR\n16512 0 0 0 0 \"\" \"\" OB\n"
         "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\nTR\nCO\nRS\nRE\n"
         "1AC\n30OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n"
         "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n"
         "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n"
         "1 0 0 0 0\"" + global + "GLOBAL\" \"\" AC\nRE\nRS\nCR\nSC\n";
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

void make_game(const fs::path& dir) {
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

  write(dir / "chitin.key", key.bytes());
  write(dir / "data/base.bif", base_bytes);
  write(dir / "data/extra.bif", extra_bytes);
  write(dir / "dialog.tlk", tlk_file(strings(false)));
  write(dir / "dialogf.tlk", tlk_file(strings(true)));

  // Loose files, in the mixed letter case that real installations have.
  write(dir / "override/imoen.dlg", imoen_dlg());
  write(dir / "override/WINSKI.DLG", winski_dlg());
  write(dir / "override/items.2da",
        "2DA V1.0\n*\n          NAME      PRICE\nSW1H01    6         15\nSPWI101   12        0\n");
  write(dir / "override/baldur.bcs", bcs("Chapter"));

  write(dir / "mymod.tp2", mod_tp2);
  write(dir / "mymod/guard.d", mod_d);
  write(dir / "mymod/english.tra", mod_tra);
  fs::create_directories(dir / "mymod/backup");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\nwrites a small sample game and mod into DIR\n",
                 argc > 0 ? argv[0] : "tavik-sample-game");
    return 2;
  }
  try {
    make_game(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  std::printf("sample game written to %s\n", argv[1]);
  return 0;
}
