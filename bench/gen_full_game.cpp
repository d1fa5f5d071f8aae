// tavik-bench-game [--scale S] DIR: writes a synthetic game of full size (S = 1)
// or of a fraction of it (S = 0.5 for the half-size runs) into DIR, with a large
// mod beside it, for timing the program (bench/run). The same scale always
// gives the same bytes: every choice comes from one fixed-seed generator.
//
// At S = 1:
// DIR/chitin.key            62,000 resources in 190 archives (20 of them BIFC)
// DIR/data/aNNN.bif         2,900 dialogues (the first with 1,000 states), 5,000
//                           items, spells, creatures, scripts, 2DA tables, filler
// DIR/dialog.tlk            100,000 strings (about 11.5 MB); DIALOGF.TLK beside it
// DIR/override/             a few loose dialogues, tables and scripts (mixed case)
// DIR/merged/dialog.tlk     300,000 strings (about 30 MB), a merged installation
// DIR/huge/huge.d           one D file of about 20 MB; big.d, one of 12 MB
// DIR/bigmod.tp2            30 components: 2,000 copies and patches, 100 scripts
//                           extended, tables appended, 130 D files compiled
// DIR/bigmod/               the mod's D files (93,000 lines, 31,000 new strings),
//                           TRA files, scripts, items and backup directory
// DIR/modded/               20 mods of 30 components each (fmNN.tp2, fmNN/) for
//                           the fully modded game (bench/modded)
// DIR/bench-lists/          file lists for the suite (dialogue names, D and TRA
//                           files, archives, items and spells), and all DLG
//                           bytes and all item and spell bytes in one file each

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/text.h"
#include "support/biff_writer.h"
#include "support/dlg_writer.h"
#include "support/effect_files.h"
#include "support/key_writer.h"
#include "support/tlk_writer.h"

namespace {

using namespace tavik::testing;
namespace fs = std::filesystem;
// printf-style formatting that also takes std::string arguments.
template <typename T>
auto c_arg(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.c_str();
  else
    return v;
}
template <typename... A>
std::string format(const char* f, const A&... a) {
  return tavik::util::format(f, c_arg(a)...);
}

// Resource type codes of the KEY index.
constexpr std::uint16_t type_itm = 0x3ED;
constexpr std::uint16_t type_spl = 0x3EE;
constexpr std::uint16_t type_bcs = 0x3EF;
constexpr std::uint16_t type_cre = 0x3F1;
constexpr std::uint16_t type_dlg = 0x3F3;
constexpr std::uint16_t type_2da = 0x3F4;
constexpr std::uint16_t filler_types[] = {0x001, 0x004, 0x006, 0x3E8, 0x3E9,
                                          0x3EA, 0x3F0, 0x3F6, 0x3FB, 0x3FD};

// Transition flag bits of a DLG file.
constexpr std::int32_t has_reply = 1, has_trigger = 2, has_action = 4, exits = 8;

// Uncompressed size of a block of the compressed archives.
constexpr std::size_t bifc_block_size = 8192;

// splitmix64: small, fast and the same on every platform (the standard
// distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi].
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

const char* const words[] = {
    "the",     "a",       "sword",   "of",     "ancient", "dragon", "temple", "gold",
    "you",     "must",    "find",    "north",  "beyond",  "river",  "guard",  "night",
    "city",    "blood",   "shadow",  "elf",    "dwarf",   "magic",  "ring",   "tower",
    "we",      "shall",   "never",   "again",  "trust",   "thief",  "wizard", "coin",
    "Athkatla", "Imoen",  "Gorion",  "silver", "bring",   "me",     "three",  "heads",
    "quickly", "perhaps", "tomorrow", "honour", "paladin", "beer",  "ale",    "tavern"};
constexpr int word_count = sizeof(words) / sizeof(words[0]);

// A sentence of about `length` bytes.
std::string sentence(Rng& rng, std::size_t length) {
  std::string s;
  while (s.size() < length) {
    if (!s.empty()) s += ' ';
    s += words[rng.between(0, word_count - 1)];
  }
  s[0] = static_cast<char>(tavik::util::upper(std::string(1, s[0]))[0]);
  s += rng.chance(20) ? "?" : ".";
  return s;
}

void write(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + file.string());
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + file.string());
}

struct Sizes {
  int strings, merged_strings, archives, compressed;
  int dialogues, items, spells, creatures, scripts, tables, fillers;
  int largest_states;
  int d_files, d_lines, new_strings;
  int components, copies, extended_scripts, appended_tables;
  std::size_t huge_d_bytes, big_d_bytes;
};

int scaled(double scale, int full) {
  return std::max(1, static_cast<int>(std::lround(full * scale)));
}

Sizes sizes_at(double scale) {
  Sizes z;
  z.strings = scaled(scale, 100000);
  z.merged_strings = scaled(scale, 300000);
  z.archives = scaled(scale, 190);
  z.compressed = scaled(scale, 20);
  z.dialogues = scaled(scale, 2900);
  z.items = scaled(scale, 5000);
  z.spells = scaled(scale, 2500);
  z.creatures = scaled(scale, 6000);
  z.scripts = scaled(scale, 3000);
  z.tables = scaled(scale, 400);
  const int resources = scaled(scale, 62000);
  z.fillers = std::max(0, resources - z.dialogues - z.items - z.spells - z.creatures -
                              z.scripts - z.tables);
  z.largest_states = scaled(scale, 1000);
  z.d_files = scaled(scale, 130);
  z.d_lines = scaled(scale, 93000);
  z.new_strings = scaled(scale, 31000);
  z.components = scaled(scale, 30);
  z.copies = scaled(scale, 2000);
  z.extended_scripts = scaled(scale, 100);
  z.appended_tables = scaled(scale, 60);
  z.huge_d_bytes = static_cast<std::size_t>(20.0e6 * scale);
  z.big_d_bytes = static_cast<std::size_t>(12.0e6 * scale);  // within the 16 MB script limit
  return z;
}

std::string dialogue_name(int i) { return format("D%05d", i); }
std::string item_name(int i) { return format("I%05d", i); }
std::string script_name(int i) { return format("B%05d", i); }
std::string table_name(int i) { return format("T%04d", i); }

// ---------------------------------------------------------------- strings

// Texts of the male table; the female table differs in every tenth entry.
// Lengths average about 89 bytes, which with the 26-byte entries gives the
// 11.5 MB of a full game for 100,000 entries.
std::vector<std::string> string_texts(int count, std::uint64_t seed, std::size_t mean) {
  Rng rng(seed);
  std::vector<std::string> texts;
  texts.reserve(count);
  texts.push_back("<NO TEXT>");
  for (int i = 1; i < count; ++i) {
    std::size_t length = static_cast<std::size_t>(rng.between(10, static_cast<int>(2 * mean) - 10));
    if (rng.chance(2)) length *= 4;  // the odd long description
    texts.push_back(sentence(rng, length));
  }
  return texts;
}

std::string tlk_of(const std::vector<std::string>& texts, bool female, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<TlkRow> rows;
  rows.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TlkRow row;
    row.text = texts[i];
    if (female && i % 10 == 9) row.text += " (said to a lady)";
    if (rng.chance(15)) {
      row.sound = format("SND%05d", static_cast<int>(i % 100000));
      row.flags = 3;
    }
    rows.push_back(std::move(row));
  }
  return tlk_file(rows);
}

// ---------------------------------------------------------------- resources

std::string dlg_bytes(Rng& rng, const std::string& name, int states, int strings) {
  DlgFile f;
  f.flags = rng.chance(30) ? 1 : 0;
  for (int s = 0; s < states; ++s) {
    DlgStateRow row;
    row.strref = rng.between(1, strings - 1);
    row.first_transition = static_cast<std::int32_t>(f.transitions.size());
    if (s == 0 || rng.chance(40)) {
      row.trigger = static_cast<std::int32_t>(f.state_triggers.size());
      f.state_triggers.push_back(
          s == 0 ? std::string("NumTimesTalkedTo(0)")
                 : format("Global(\"%s_%d\",\"GLOBAL\",%d)", name, s, rng.between(0, 3)));
    }
    const int transitions = rng.between(1, 3);
    row.transition_count = transitions;
    for (int t = 0; t < transitions; ++t) {
      DlgTransitionRow tr;
      if (rng.chance(85)) {
        tr.flags |= has_reply;
        tr.reply = rng.between(1, strings - 1);
      }
      if (rng.chance(35)) {
        tr.flags |= has_trigger;
        tr.trigger = static_cast<std::int32_t>(f.transition_triggers.size());
        f.transition_triggers.push_back(
            format("PartyGoldGT(%d)\nGlobal(\"%s_t%d\",\"GLOBAL\",1)", rng.between(10, 999),
                   name, t));
      }
      if (rng.chance(40)) {
        tr.flags |= has_action;
        tr.action = static_cast<std::int32_t>(f.actions.size());
        f.actions.push_back(format("SetGlobal(\"%s_%d\",\"GLOBAL\",%d)\nGiveGoldForce(%d)",
                                   name, s, rng.between(1, 5), rng.between(1, 500)));
      }
      if (s + 1 == states || rng.chance(25)) {
        tr.flags |= exits;
      } else {
        tr.next_dialogue = name;
        tr.next_state = rng.between(1, states - 1);
      }
      f.transitions.push_back(tr);
    }
    f.states.push_back(row);
  }
  return dlg_file(f);
}

// A compiled script of `blocks` blocks, each setting a global once.
std::string bcs_bytes(Rng& rng, const std::string& prefix, int blocks, bool with_header) {
  std::string body;
  for (int b = 0; b < blocks; ++b) {
    const std::string global = format("%s_%d", prefix, b);
    body += "CR\nCO\nTR\n16512 0 0 0 0 \"" + global +
            "GLOBAL\" \"\" OB\n"
            "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\nTR\nCO\nRS\nRE\n"
            "1AC\n30OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n"
            "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n"
            "OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0OB\n" +
            format("%d 0 0 0 0\"", rng.between(1, 9)) + global +
            "GLOBAL\" \"\" AC\nRE\nRS\nCR\n";
  }
  return with_header ? "SC\n" + body + "SC\n" : body;
}

std::string table_bytes(Rng& rng, int rows) {
  std::string t = "2DA V1.0\r\n*\r\n           VALUE1    VALUE2    VALUE3\r\n";
  for (int r = 0; r < rows; ++r)
    t += format("ROW%-5d    %-9d %-9d %d\r\n", r, rng.between(0, 999), rng.between(0, 99),
                rng.between(-5, 5));
  return t;
}

std::string item_of(Rng& rng, int strings, const char* signature) {
  ItemFile item;
  item.signature = signature;
  item.name1 = rng.between(1, strings - 1);
  item.name2 = rng.between(1, strings - 1);
  item.unidentified_desc = rng.between(1, strings - 1);
  item.desc = rng.between(1, strings - 1);
  for (int e = rng.between(1, 4); e > 0; --e)
    item.effects.push_back({static_cast<std::uint16_t>(rng.between(0, 300)),
                            static_cast<std::uint8_t>(rng.between(0, 2)), rng.between(0, 20),
                            rng.between(0, 3)});
  return item_bytes(item);
}

std::string filler_bytes(Rng& rng) {
  std::string s(static_cast<std::size_t>(rng.between(64, 600)), '\0');
  for (char& c : s) c = static_cast<char>(rng.next() & 0xFF);
  return s;
}

struct Lists {
  std::vector<std::string> dialogues;  // NAME.DLG of every dialogue, key order
  std::string dialogue_bytes;          // every DLG file, one after the other
  std::vector<std::string> archives;   // data/aNNN.bif
  std::vector<std::string> effects;    // NAME.ITM and NAME.SPL of every item and spell
  std::string effect_bytes;            // their files, one after the other
};

void make_resources(const fs::path& dir, const Sizes& z, Lists& lists) {
  Rng rng(0x7A51C0DE);
  std::vector<BiffWriter> biffs(static_cast<std::size_t>(z.archives));
  KeyWriter key;
  struct Entry {
    std::string name;
    std::uint16_t type;
    int biff;
    int index;
  };
  std::vector<Entry> entries;
  int next_biff = 0;
  auto add = [&](const std::string& name, std::uint16_t type, std::string bytes) {
    const int b = next_biff;
    next_biff = (next_biff + 1) % z.archives;
    const int index = biffs[static_cast<std::size_t>(b)].add_file(std::move(bytes), type);
    entries.push_back({name, type, b, index});
  };

  std::size_t dlg_total = 0;
  for (int d = 0; d < z.dialogues; ++d) {
    const std::string name = dialogue_name(d);
    const int states = d == 0 ? z.largest_states : rng.between(3, 22);
    std::string bytes = dlg_bytes(rng, name, states, z.strings);
    dlg_total += bytes.size();
    lists.dialogue_bytes += bytes;
    // Every fiftieth dialogue also lies loose in the override directory,
    // under a lower-case name as on a real installation.
    if (d % 50 == 25) write(dir / "override" / (tavik::util::lower(name) + ".dlg"), bytes);
    add(name, type_dlg, std::move(bytes));
    lists.dialogues.push_back(name + ".DLG");
  }
  for (int i = 0; i < z.items; ++i) {
    std::string bytes = item_of(rng, z.strings, "ITM V1  ");
    lists.effect_bytes += bytes;
    add(item_name(i), type_itm, std::move(bytes));
    lists.effects.push_back(item_name(i) + ".ITM");
  }
  for (int i = 0; i < z.spells; ++i) {
    std::string bytes = item_of(rng, z.strings, "SPL V1  ");
    lists.effect_bytes += bytes;
    add(format("S%05d", i), type_spl, std::move(bytes));
    lists.effects.push_back(format("S%05d.SPL", i));
  }
  for (int i = 0; i < z.creatures; ++i)
    add(format("C%05d", i), type_cre,
        cre_bytes(rng.between(1, z.strings - 1), rng.between(1, z.strings - 1)));
  for (int i = 0; i < z.scripts; ++i) {
    std::string bytes = bcs_bytes(rng, script_name(i), rng.between(1, 4), true);
    if (i % 40 == 7) write(dir / "override" / (tavik::util::lower(script_name(i)) + ".bcs"), bytes);
    add(script_name(i), type_bcs, std::move(bytes));
  }
  for (int i = 0; i < z.tables; ++i) {
    std::string bytes = table_bytes(rng, rng.between(5, 60));
    if (i % 20 == 3) write(dir / "override" / (table_name(i) + ".2da"), bytes);
    add(table_name(i), type_2da, std::move(bytes));
  }
  for (int i = 0; i < z.fillers; ++i)
    add(format("F%05d", i), filler_types[i % std::size(filler_types)], filler_bytes(rng));

  // Archives: evenly spaced ones are compressed.
  const int every = std::max(1, z.archives / z.compressed);
  for (int b = 0; b < z.archives; ++b) {
    const std::string file = format("data/a%03d.bif", b);
    std::string bytes = biffs[static_cast<std::size_t>(b)].bytes();
    if (b % every == every / 2 && b / every < z.compressed) bytes = bifc_of(bytes, bifc_block_size);
    key.add_biff(format("data\\a%03d.bif", b), static_cast<std::uint32_t>(bytes.size()));
    write(dir / file, bytes);
    lists.archives.push_back(file);
  }
  for (const Entry& e : entries)
    key.add_resource(e.name, e.type, static_cast<std::uint32_t>(e.biff),
                     static_cast<std::uint32_t>(e.index));
  write(dir / "chitin.key", key.bytes());
  std::printf("  %d resources in %d archives, %d dialogues (%zu bytes of DLG data)\n",
              static_cast<int>(entries.size()), z.archives, z.dialogues, dlg_total);
}

// ---------------------------------------------------------------- the mod

// Texts of the mod's TRA files: new texts, except a few that repeat a game
// string (the compiler must reuse its number).
std::string tra_text(Rng& rng, int n, const std::vector<std::string>& game_texts) {
  if (rng.chance(3)) return "~" + game_texts[static_cast<std::size_t>(n) % game_texts.size()] + "~";
  std::string t = "~" + sentence(rng, static_cast<std::size_t>(rng.between(20, 140))) +
                  format(" (bigmod %d)~", n);
  if (rng.chance(10)) t += format(" [BM%05d]", n % 100000);
  if (rng.chance(8)) t += " ~" + sentence(rng, 40) + format(" (bigmod %d, to a lady)~", n);
  return t;
}

struct ModFiles {
  std::vector<std::string> d_files, tra_files;
};

// One D file of the mod: a new dialogue, states appended to a game dialogue
// (linked in by EXTEND_BOTTOM), and a chain between the two. About
// `lines` lines and `strings` new strings, numbered from `first_tra`.
void write_d_file(const fs::path& dir, int f, int lines, int strings, int& next_tra,
                  const Sizes& z, const std::vector<std::string>& game_texts, Rng& rng,
                  ModFiles& files) {
  const std::string base = format("bm%03d", f);
  const std::string mine = format("BMNEW%03d", f);
  // Game dialogues 1.. (the 1,000-state dialogue 0 is left to the decompiler).
  const std::string target = dialogue_name(1 + (f * 13) % std::max(1, z.dialogues - 1));
  std::string d = format("// Dialogue file %d of the large benchmark mod.\n", f);
  std::string tra = format("// Texts of %s.d\n", base);
  auto tra_ref = [&]() {
    const int n = next_tra++;
    tra += format("@%d = %s\n", n, tra_text(rng, n, game_texts).c_str());
    return format("@%d", n);
  };
  int used_lines = 0, used_strings = 0;

  d += format("BEGIN ~%s~\n", mine);
  d += format("IF ~True()~ THEN BEGIN start\n  SAY %s\n", tra_ref().c_str());
  d += format("  IF ~~ THEN REPLY %s EXTERN ~%s~ bm%d_0\n", tra_ref().c_str(), target.c_str(), f);
  d += format("  IF ~~ THEN REPLY #%d EXIT\nEND\n\n", rng.between(1, z.strings - 1));
  used_lines += 8;
  used_strings += 2;

  // Appended states: six lines and two new strings each; the chain and the
  // extension below take about 16 lines and 4 strings.
  const int states = std::max(2, std::min((lines - used_lines - 16) / 6, (strings - 6) / 2));
  d += format("APPEND ~%s~\n", target);
  for (int s = 0; s < states; ++s) {
    d += format("// state %d of the appended quest\n", s);
    d += format("IF ~Global(\"bm%d_%d\",\"GLOBAL\",1)~ THEN BEGIN bm%d_%d\n", f, s, f, s);
    d += format("  SAY %s\n", tra_ref().c_str());
    if (s + 1 < states)
      d += format("  IF ~~ THEN REPLY %s DO ~SetGlobal(\"bm%d_%d\",\"GLOBAL\",2)~ GOTO bm%d_%d\n",
                  tra_ref().c_str(), f, s, f, s + 1);
    else
      d += format("  IF ~~ THEN REPLY %s DO ~SetGlobal(\"bm%d_%d\",\"GLOBAL\",2)~ EXIT\n",
                  tra_ref().c_str(), f, s);
    d += format("  IF ~PartyGoldGT(%d)~ THEN REPLY #%d EXIT\nEND\n", rng.between(1, 900),
                rng.between(1, z.strings - 1));
  }
  d += "END\n\n";

  d += format("EXTEND_BOTTOM ~%s~ 0\n", target);
  d += format("  IF ~Global(\"bm%d\",\"GLOBAL\",0)~ THEN REPLY %s GOTO bm%d_0\nEND\n\n", f,
              tra_ref().c_str(), f);
  d += format("CHAIN IF ~Global(\"bm%d_chain\",\"GLOBAL\",0)~ THEN ~%s~ chain\n", f, mine);
  d += format("  %s DO ~SetGlobal(\"bm%d_chain\",\"GLOBAL\",1)~\n", tra_ref().c_str(), f);
  d += format("  == ~%s~ %s\n", target, tra_ref().c_str());
  d += format("  = %s\n", tra_ref().c_str());
  d += format("END ~%s~ bm%d_%d\n", target, f, std::min(1, states - 1));

  write(dir / "bigmod/d" / (base + ".d"), d);
  write(dir / "bigmod/tra/english" / (base + ".tra"), tra);
  files.d_files.push_back("bigmod/d/" + base + ".d");
  files.tra_files.push_back("bigmod/tra/english/" + base + ".tra");
}

void make_mod(const fs::path& dir, const Sizes& z, const std::vector<std::string>& game_texts,
              ModFiles& files) {
  Rng rng(0xB16B00B5);
  int next_tra = 1000;  // setup.tra holds @1 .. @999 and @100000 up
  for (int f = 0; f < z.d_files; ++f) {
    // Spread the totals over the files, the rounding errors included.
    const int lines = z.d_lines * (f + 1) / z.d_files - z.d_lines * f / z.d_files;
    const int strings = z.new_strings * (f + 1) / z.d_files - z.new_strings * f / z.d_files;
    write_d_file(dir, f, lines, strings, next_tra, z, game_texts, rng, files);
  }

  std::string setup_tra = "// Component names and texts of the benchmark mod's setup\n";
  for (int c = 0; c < z.components; ++c)
    setup_tra += format("@%d = ~Benchmark component %d~\n", c + 1, c);

  std::string tp2 =
      "// The large benchmark mod: every component copies and patches game files,\n"
      "// copies new ones, extends scripts, appends to tables and compiles D files.\n"
      "BACKUP ~bigmod/backup~\n"
      "AUTHOR ~bench~\n"
      "LANGUAGE ~English~ ~english~ ~bigmod/tra/english/setup.tra~\n";
  int say_tra = 100000;
  for (int c = 0; c < z.components; ++c) {
    tp2 += format("\nBEGIN @%d\n", c + 1);
    const int first_copy = z.copies * c / z.components;
    const int last_copy = z.copies * (c + 1) / z.components;
    for (int k = first_copy; k < last_copy; ++k) {
      if (k % 4 == 3) {
        // A new file of the mod's own.
        const std::string name = format("BMI%05d", k);
        write(dir / "bigmod/itm" / (name + ".itm"), item_of(rng, z.strings, "ITM V1  "));
        tp2 += format("  COPY ~bigmod/itm/%s.itm~ ~override/%s.ITM~\n", name, name);
        tp2 += format("    WRITE_SHORT 0x38 %d\n", rng.between(1, 20));
        continue;
      }
      const std::string item = item_name(k % z.items);
      tp2 += format("  COPY_EXISTING ~%s.ITM~ ~override/%s.ITM~\n", item, item);
      tp2 += format("    WRITE_LONG 0x34 %d\n", rng.between(1, 9999));
      if (k % 4 == 0) {
        tp2 += format("    SAY 0x0C @%d\n", say_tra);
        setup_tra += format("@%d = ~Item %d, improved by the benchmark mod~\n", say_tra, k);
        ++say_tra;
      }
    }
    const int first_script = z.extended_scripts * c / z.components;
    const int last_script = z.extended_scripts * (c + 1) / z.components;
    for (int k = first_script; k < last_script; ++k) {
      const std::string source = format("bigmod/bcs/ext%03d.bcs", k);
      write(dir / source, bcs_bytes(rng, format("BMX%d", k), 2, true));
      tp2 += format("  EXTEND_BOTTOM ~%s.BCS~ ~%s~\n",
                    script_name((k * 29) % z.scripts), source);
    }
    const int first_table = z.appended_tables * c / z.components;
    const int last_table = z.appended_tables * (c + 1) / z.components;
    for (int k = first_table; k < last_table; ++k)
      tp2 += format("  APPEND ~%s.2DA~ ~BM%-5d       %d         %d         0~\n",
                    table_name((k * 7) % z.tables), k, rng.between(0, 999), c);
    const int first_d = z.d_files * c / z.components;
    const int last_d = z.d_files * (c + 1) / z.components;
    if (first_d < last_d) {
      tp2 += "  COMPILE";
      for (int k = first_d; k < last_d; ++k) tp2 += " ~" + files.d_files[static_cast<std::size_t>(k)] + "~";
      tp2 += "\n    USING";
      for (int k = first_d; k < last_d; ++k)
        tp2 += format(" ~bigmod/tra/%%s/bm%03d.tra~", k);
      tp2 += "\n";
    }
  }
  write(dir / "bigmod/tra/english/setup.tra", setup_tra);
  write(dir / "bigmod.tp2", tp2);
  fs::create_directories(dir / "bigmod/backup");
  std::printf("  mod: %d components, %d D files, %d new strings in D files\n", z.components,
              z.d_files, next_tra - 1000);
}

// One dialogue of many states in one D file, for the parser on its own:
// texts are string numbers, so the run adds no strings.
void make_huge_d(const fs::path& file, const std::string& name, std::size_t size,
                 const Sizes& z) {
  Rng rng(0x5EED0D);
  std::string d = "BEGIN ~" + name + "~\n";
  int s = 0;
  while (d.size() < size) {
    d += format("IF WEIGHT #%d ~Global(\"huge_%d\",\"GLOBAL\",%d)~ THEN BEGIN h%d\n", s, s,
                rng.between(0, 9), s);
    d += format("  SAY #%d\n", rng.between(1, z.strings - 1));
    d += format("  IF ~PartyHasItem(\"I%05d\")~ THEN REPLY #%d DO ~SetGlobal(\"huge_%d\",\"GLOBAL\",1)~ GOTO h%d\n",
                rng.between(0, 9999), rng.between(1, z.strings - 1), s, s + 1);
    d += format("  IF ~~ THEN REPLY #%d JOURNAL #%d EXIT\nEND\n", rng.between(1, z.strings - 1),
                rng.between(1, z.strings - 1));
    ++s;
  }
  d += format("IF ~~ THEN BEGIN h%d\n  SAY #1\n  IF ~~ THEN EXIT\nEND\n", s);
  write(file, d);
}

// The fully modded game: `count` small mods of 30 components each, with the
// mix of actions of the large mod (game items patched, with SAY, new items,
// scripts extended, rows appended, D files compiled) plus a
// COPY_EXISTING_REGEXP per component, written into dir/modded as fmNN.tp2
// and fmNN/. Later mods patch items earlier ones patched, so backups chain.
void make_modded(const fs::path& dir, const Sizes& z, int count) {
  constexpr int components = 30;
  for (int m = 0; m < count; ++m) {
    Rng rng(0xF0110000ULL + static_cast<std::uint64_t>(m));
    const std::string mod = format("fm%02d", m);
    const fs::path root = dir / "modded";
    std::string setup_tra = format("// Component names of modded-game mod %d\n", m);
    std::string tp2 = format("// Mod %d of the fully modded game.\n", m);
    tp2 += format("BACKUP ~%s/backup~\nAUTHOR ~bench~\n", mod);
    tp2 += format("LANGUAGE ~English~ ~english~ ~%s/tra/english/setup.tra~\n", mod);
    int say_tra = 1000;
    for (int c = 0; c < components; ++c) {
      const int serial = m * components + c;
      setup_tra += format("@%d = ~Mod %d component %d~\n", c + 1, m, c);
      tp2 += format("\nBEGIN @%d\n", c + 1);
      for (int k = 0; k < 2; ++k) {
        const std::string item = item_name((serial * 37 + k * 911) % z.items);
        tp2 += format("  COPY_EXISTING ~%s.ITM~ ~override/%s.ITM~\n", item, item);
        tp2 += format("    WRITE_LONG 0x34 %d\n", rng.between(1, 9999));
        if (k == 0) {
          tp2 += format("    SAY 0x0C @%d\n", say_tra);
          setup_tra += format("@%d = ~Item changed by mod %d, component %d~\n", say_tra, m, c);
          ++say_tra;
        }
      }
      const std::string mine = format("FM%02d%03d", m, c);
      write(root / mod / "itm" / (mine + ".itm"), item_of(rng, z.strings, "ITM V1  "));
      tp2 += format("  COPY ~%s/itm/%s.itm~ ~override/%s.ITM~\n", mod, mine, mine);
      tp2 += format("    WRITE_SHORT 0x38 %d\n", rng.between(1, 20));
      // Three game items by a pattern with a literal start.
      const int tens = (serial * 13) % std::max(1, z.items / 10);
      tp2 += format("  COPY_EXISTING_REGEXP ~I%04d[0-2]\\.ITM~ ~override~\n", tens);
      tp2 += format("    WRITE_SHORT 0x38 %d\n", rng.between(1, 20));
      const std::string source = format("%s/bcs/ext%03d.bcs", mod, c);
      write(root / source, bcs_bytes(rng, format("FMX%d_%d", m, c), 2, true));
      tp2 += format("  EXTEND_BOTTOM ~%s.BCS~ ~%s~\n", script_name((serial * 29) % z.scripts),
                    source);
      tp2 += format("  APPEND ~%s.2DA~ ~FM%-5d       %d         %d         0~\n",
                    table_name((serial * 7) % z.tables), serial, rng.between(0, 999), c);
      if (c % 3 == 0) {
        // A new dialogue and states appended to a game dialogue.
        const std::string base = format("fm%03d", c);
        const std::string target = dialogue_name(1 + (serial * 17) % std::max(1, z.dialogues - 1));
        std::string d = format("BEGIN ~%s~\nIF ~True()~ THEN BEGIN start\n  SAY @1\n", mine);
        d += format("  IF ~~ THEN REPLY @2 EXTERN ~%s~ %s_0\n  IF ~~ THEN REPLY #%d EXIT\nEND\n\n",
                    target, mine, rng.between(1, z.strings - 1));
        d += format("APPEND ~%s~\n", target);
        for (int s = 0; s < 3; ++s)
          d += format("IF ~Global(\"%s\",\"GLOBAL\",%d)~ THEN BEGIN %s_%d\n  SAY @%d\n"
                      "  IF ~~ THEN REPLY @%d DO ~SetGlobal(\"%s\",\"GLOBAL\",%d)~ %s\nEND\n",
                      mine, s, mine, s, 3 + 2 * s, 4 + 2 * s, mine, s + 1,
                      s < 2 ? format("GOTO %s_%d", mine, s + 1).c_str() : "EXIT");
        d += "END\n";
        std::string tra = format("// Texts of %s.d\n", base);
        for (int n = 1; n <= 8; ++n)
          tra += format("@%d = ~%s (mod %d, text %d)~\n", n, sentence(rng, 60).c_str(), m, n);
        write(root / mod / "d" / (base + ".d"), d);
        write(root / mod / "tra/english" / (base + ".tra"), tra);
        tp2 += format("  COMPILE ~%s/d/%s.d~ USING ~%s/tra/%%s/%s.tra~\n", mod, base, mod, base);
      }
    }
    write(root / mod / "tra/english/setup.tra", setup_tra);
    write(root / (mod + ".tp2"), tp2);
    fs::create_directories(root / mod / "backup");
  }
  std::printf("  modded: %d mods of %d components\n", count, components);
}

void write_list(const fs::path& file, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  write(file, text);
}

void make_game(const fs::path& dir, double scale) {
  const Sizes z = sizes_at(scale);
  std::printf("writing a game at scale %g into %s\n", scale, dir.c_str());
  const std::vector<std::string> texts = string_texts(z.strings, 0x71C0, 80);
  write(dir / "dialog.tlk", tlk_of(texts, false, 0x50D));
  write(dir / "dialogf.tlk", tlk_of(texts, true, 0x50D));
  write(dir / "merged/dialog.tlk",
        tlk_of(string_texts(z.merged_strings, 0x3E4, 67), false, 0x50E));
  std::printf("  %d strings (merged table: %d)\n", z.strings, z.merged_strings);

  Lists lists;
  make_resources(dir, z, lists);
  ModFiles files;
  make_mod(dir, z, texts, files);
  make_modded(dir, z, 20);
  make_huge_d(dir / "huge/huge.d", "HUGE", z.huge_d_bytes, z);
  make_huge_d(dir / "huge/big.d", "BIG", z.big_d_bytes, z);
  write_list(dir / "bench-lists/dialogues", lists.dialogues);
  write_list(dir / "bench-lists/archives", lists.archives);
  write_list(dir / "bench-lists/effects", lists.effects);
  // The bytes the decompiler and the archive search must read, for the
  // suite's read-only baselines.
  write(dir / "bench-lists/dialogues.bin", lists.dialogue_bytes);
  write(dir / "bench-lists/effects.bin", lists.effect_bytes);
  write_list(dir / "bench-lists/d-files", files.d_files);
  write_list(dir / "bench-lists/tra-files", files.tra_files);
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      char* end = nullptr;
      scale = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(scale > 0.0) || scale > 4.0) {
        std::fprintf(stderr, "%s: --scale wants a number above 0 and at most 4\n", argv[0]);
        return 2;
      }
    } else if (dir == nullptr && !arg.starts_with("-")) {
      dir = argv[i];
    } else {
      dir = nullptr;
      break;
    }
  }
  if (dir == nullptr) {
    std::fprintf(stderr,
                 "usage: %s [--scale S] DIR\n"
                 "writes a synthetic full-size game (S = 1) and a large mod into DIR\n",
                 argc > 0 ? argv[0] : "tavik-bench-game");
    return 2;
  }
  try {
    make_game(dir, scale);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
