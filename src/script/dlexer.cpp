/*
 * Splits script text into tokens for two dialects, the base one and the wider TP2 one, and builds
 * the error reports that quote the script. A start function resets the one shared position and
 * hands back a lexer; each call for a token then runs a short-lived reader over that lexer's
 * fields, skipping blanks and comments until a piece yields a token. Words are looked up in hash
 * tables filled at compile time. Position and near text are shared by all lexers, so reading a
 * second file in the middle of a first needs a ContextGuard around it. Failures end in a thrown
 * ParseFailure that carries the finished report.
 */
#include "script/dlexer.h"

#include <algorithm>

#include <array>
#include <cstring>

#include "foundation/log.h"
#include "foundation/text.h"

namespace tavik::dlexer {

namespace {

// Token names in the order of Kind.
constexpr std::array<const char*, kind_count> kind_names = {
    "STRING", "SOUND", "STRING_REF", "TRANS_REF", "FORCED_STRING_REF", "LPAREN", "RPAREN",
    "EQUALS", "EQUALSEQUALS", "PLUS", "PLUSPLUS", "EOF",
    "ACTION_IF", "ADD_KIT", "ADD_MUSIC", "ADD_STATE_TRIGGER", "ADD_TRANS_TRIGGER",
    "ALLOW_MISSING", "APPEND", "APPENDI", "APPEND_COL", "AT_EXIT", "AT_INTERACTIVE_EXIT",
    "AT_INTERACTIVE_UNINSTALL", "AT_UNINSTALL", "AUTHOR", "AUTO_TRA", "BACKUP", "BEGIN",
    "CHAIN2", "CHAIN3", "COMPILE", "COPY", "COPY_EXISTING", "COPY_EXISTING_REGEXP",
    "COPY_TRANS", "DELETE_BYTES", "DO", "END", "EXIT", "EXTEND_BOTTOM", "EXTEND_TOP",
    "EXTEND_TOP_REGEXP", "EXTEND_BOTTOM_REGEXP", "EXTERN", "FAIL", "FLAGS", "FORBID_FILE",
    "GOTO", "IF", "IF_SIZE_IS", "INSERT_BYTES", "INTERJECT", "INTERJECT_COPY_TRANS", "JOURNAL",
    "LANGUAGE", "MENU_STYLE", "MKDIR", "PRINT", "REPLACE", "REPLACE_ACTION_TEXT",
    "REPLACE_BCS_BLOCK", "REPLACE_SAY", "REPLACE_STATE_TRIGGER", "REPLACE_TEXTUALLY",
    "REPLACE_TRIGGER_TEXT", "REPLY", "REQUIRE_FILE", "SAY", "SET_WEIGHT", "STRING_SET", "THEN",
    "UNLESS", "USING", "UNINSTALL", "WEIGHT", "WRITE_ASCII", "WRITE_BYTE", "WRITE_LONG",
    "WRITE_SHORT", "FILE_EXISTS", "FILE_EXISTS_IN_GAME", "FILE_SIZE", "FILE_CONTAINS", "AND",
    "OR", "NOT", "ELSE",
    "ADD_TRANS_ACTION", "ALTER_TRANS", "APPEND_EARLY", "BRANCH", "COPY_TRANS_LATE",
    "IF_FILE_EXISTS", "INTERJECT_COPY_TRANS2", "INTERJECT_COPY_TRANS3", "INTERJECT_COPY_TRANS4",
    "REPLACE_ACTION_TEXT_REGEXP", "REPLACE_TRANS_ACTION", "SAFE", "SOLVED_JOURNAL",
    "UNSOLVED_JOURNAL",
    // TP2 only
    "PLUSEQUALS", "MINUS", "MINUSMINUS", "STAR", "POWER", "SLASH", "LT",
    "GT", "LE", "GE", "NE", "BANG", "SHL", "SHR", "BAR", "OROR", "AMP", "ANDAND", "CARET",
    "QUESTION", "COLON", "SEMI", "ARROW", "DOLLAR", "COMMA", "MINUSEQUALS", "STAREQUALS",
    "SLASHEQUALS", "BAREQUALS", "AMPEQUALS", "INLINE",
    "ALWAYS", "ASK_EVERY_COMPONENT", "DESIGNATED", "FORBID_COMPONENT", "FORCED_SUBCOMPONENT",
    "GROUP", "INSTALL_BY_DEFAULT", "LABEL", "README", "REQUIRE_COMPONENT", "REQUIRE_PREDICATE",
    "SUBCOMPONENT", "SUPPORT", "VERSION",
    "OUTER_SET", "OUTER_SPRINT", "OUTER_TEXT_SPRINT", "SET", "SPRINT", "TEXT_SPRINT", "EVAL",
    "EVALUATE_BUFFER", "ACTION_DEFINE_ARRAY", "BNOT", "BAND", "BOR", "BXOR", "MODULO",
    "STRING_EQUAL", "STRING_EQUAL_CASE", "STRING_COMPARE", "IS_AN_INT", "SHORT_AT", "THIS",
    "IDS_OF_SYMBOL", "RESOLVE_STR_REF", "STATE_WHICH_SAYS", "FROM", "ACTION_READLN",
    "PATCH_IF", "OUTER_FOR", "FOR", "WHILE", "OUTER_WHILE", "ACTION_FOR_EACH", "IN",
    "ACTION_MATCH", "WITH", "DEFAULT",
    "GAME_IS", "GAME_INCLUDES", "ENGINE_IS", "MOD_IS_INSTALLED", "VARIABLE_IS_SET",
    "FILE_CONTAINS_EVALUATED", "FILE_MD5",
    "READ_BYTE", "READ_SHORT", "READ_LONG", "READ_ASCII", "READ_2DA_ENTRY", "SET_2DA_ENTRY",
    "COUNT_2DA_ROWS", "COUNT_2DA_COLS", "WRITE_EVALUATED_ASCII", "COUNT_REGEXP_INSTANCES",
    "DECOMPILE_AND_PATCH", "DECOMPILE_BCS_TO_BAF", "COMPILE_BAF_TO_BCS", "DECOMPILE_DLG_TO_D",
    "COMPILE_D_TO_DLG", "ADD_STORE_ITEM", "AFTER", "ADD_CRE_ITEM", "REPLACE_CRE_ITEM",
    "REMOVE_CRE_ITEM", "EQUIP", "BUT_ONLY_IF_IT_CHANGES", "PATCH_PRINT", "PATCH_WARN",
    "CASE_INSENSITIVE", "EXACT_MATCH", "GLOB", "INNER_ACTION",
    "DEFINE_ACTION_FUNCTION", "DEFINE_PATCH_FUNCTION", "DEFINE_ACTION_MACRO",
    "DEFINE_PATCH_MACRO", "LAUNCH_ACTION_FUNCTION", "LAUNCH_PATCH_FUNCTION",
    "LAUNCH_ACTION_MACRO", "LAUNCH_PATCH_MACRO", "INT_VAR", "STR_VAR", "RET", "RET_ARRAY",
    "INCLUDE",
    "ADD_JOURNAL", "TITLE", "EXISTING", "LOAD_TRA", "WITH_TRA", "CLEAR_IDS_MAP",
    "STRING_SET_EVALUATE", "APPEND_OUTER", "OUTER_INNER_PATCH_SAVE", "SILENT", "ADD_SECTYPE",
    "ACTION_DEFINE_ASSOCIATIVE_ARRAY", "ACTION_PHP_EACH", "AS", "ACTION_CLEAR_ARRAY",
    "PATCH_FOR_EACH", "INNER_PATCH_SAVE", "OUTER_PATCH", "OUTER_INNER_PATCH", "OUTER_PATCH_SAVE",
    "READ_2DA_ENTRIES_NOW", "READ_2DA_ENTRY_FORMER", "SET_2DA_ENTRY_LATER",
    "SET_2DA_ENTRIES_NOW", "PRETTY_PRINT_2DA", "LOOKUP_IDS_SYMBOL_OF_INT", "PATCH_FAIL", "WARN",
    "VERBOSE", "STRING_COMPARE_CASE", "STRING_MATCHES_REGEXP", "STRING_COMPARE_REGEXP",
    "STRING_CONTAINS_REGEXP", "STRING_LENGTH", "INDEX", "INDEX_BUFFER", "RINDEX_BUFFER",
    "BUFFER_LENGTH", "ACTION_TO_LOWER", "TO_UPPER", "ACTION_BASH_FOR", "REPLACE_EVALUATE",
    "SAY_EVALUATED", "AT", "IF_EXISTS", "CREATE", "ADD_KNOWN_SPELL", "ADD_MEMORIZED_SPELL",
    "DECOMPRESS_INTO_VAR", "COMPRESS_REPLACE_FILE",
};
// The base keywords are the half-open range from here to end_of_base_keywords. The loops below use
// the same number as a token kind and as an index into kind_names, so both must keep one order.
constexpr int first_keyword = static_cast<int>(Kind::ActionIf);
constexpr int end_of_base_keywords = static_cast<int>(first_tp2_kind);
// Fails the build when a base keyword is added or dropped without a look at this count. It does
// not notice two names that have changed places.
static_assert(end_of_base_keywords - first_keyword == 90, "90 keyword tokens");

// The spellings that differ from their token's name.
struct Alias {
  // Points at a string literal, which lives for the whole program, so the tables below can keep
  // the bare pointer.
  const char* spelling;
  Kind kind;
};
// These come on top of the full names and do not replace them: CHAIN and CHAIN3 both give
// Kind::Chain3.
constexpr Alias aliases[] = {
    {"CHAIN", Kind::Chain3},
    {"EXTEND", Kind::ExtendBottom},
    {"A_S_T", Kind::AddStateTrigger},
    {"A_T_T", Kind::AddTransTrigger},
    {"I_C_T", Kind::InterjectCopyTrans},
    {"I_S_I", Kind::IfSizeIs},
    {"R_A_T", Kind::ReplaceActionText},
    {"R_B_B", Kind::ReplaceBcsBlock},
    {"R_S_T", Kind::ReplaceStateTrigger},
    {"R_T_T", Kind::ReplaceTriggerText},
    {"I_C_T2", Kind::InterjectCopyTrans2},
    {"I_C_T3", Kind::InterjectCopyTrans3},
    {"I_C_T4", Kind::InterjectCopyTrans4},
};

// The keywords in an open-addressing table of 256 slots, built at compile
// time. A slot holds the token kind plus one (0: an empty slot), and the
// spelling with its length.
constexpr std::size_t keyword_slots = 256;
// The longest spelling, past which a word cannot be a keyword.
constexpr std::size_t longest_keyword = [] {
  // Computed from the lists themselves, so a longer keyword added later raises the limit without
  // further edits.
  std::size_t longest = 0;
  for (int k = first_keyword; k < end_of_base_keywords; ++k)
    longest = std::max(longest, std::string_view(kind_names[static_cast<std::size_t>(k)]).size());
  for (const Alias& a : aliases) longest = std::max(longest, std::string_view(a.spelling).size());
  return longest;
}();

// The hash of a word is built byte by byte as the word is read, and its
// length is added at the end.
constexpr std::uint32_t keyword_hash_step(std::uint32_t h, char c) {
  // The sum wraps modulo 2^32 by the rules of unsigned arithmetic. The cast gives bytes above 127
  // the same value whether char is signed or not, so hashes made at compile time and at run time
  // agree.
  return h * 99 + static_cast<unsigned char>(c);
}
constexpr std::size_t keyword_home(std::uint32_t h, std::size_t length) {
  // For "IF" the hash is 73 * 99 + 70 = 7297; adding the length 2 gives 7299, shifted right by 3
  // gives 912, and modulo 256 the home slot is 144.
  return ((h + static_cast<std::uint32_t>(length)) >> 3) % keyword_slots;
}
// Must give the same slot as hashing while reading and then calling the overload above, because
// the table is filled through this one and the word lexer searches through the other.
constexpr std::size_t keyword_home(std::string_view w) {
  std::uint32_t h = 0;
  for (const char c : w) h = keyword_hash_step(h, c);
  return keyword_home(h, w.size());
}

struct KeywordSlot {
  // Eight bits are enough for the base tokens, which stand first in Kind. The added one keeps 0
  // free as the mark of an empty slot, even for a token numbered 0.
  std::uint8_t kind_plus_one = 0;
  std::uint8_t length = 0;
  const char* spelling = nullptr;
};

// Fills the table by linear probing: a taken slot sends the spelling to the next one, wrapping at
// the end. The 90 names and 13 aliases leave many of the 256 slots empty, and both this loop and
// the search need an empty slot to stop at. A spelling added twice would land in a later slot, and
// the first would win.
constexpr std::array<KeywordSlot, keyword_slots> make_keyword_slots() {
  std::array<KeywordSlot, keyword_slots> slots{};
  auto add = [&slots](std::string_view spelling, Kind k) {
    std::size_t i = keyword_home(spelling);
    while (slots[i].kind_plus_one != 0) i = (i + 1) % keyword_slots;
    slots[i].kind_plus_one = static_cast<std::uint8_t>(static_cast<int>(k) + 1);
    slots[i].length = static_cast<std::uint8_t>(spelling.size());
    // Only the pointer is kept, so the length stored beside it is what bounds the comparison in
    // the search.
    slots[i].spelling = spelling.data();
  };
  for (int k = first_keyword; k < end_of_base_keywords; ++k)
    add(kind_names[static_cast<std::size_t>(k)], static_cast<Kind>(k));
  for (const Alias& a : aliases) add(a.spelling, a.kind);
  return slots;
}
constexpr std::array<KeywordSlot, keyword_slots> keyword_slots_table = make_keyword_slots();

// The TP2 keywords: every TP2 keyword token is spelled as its name, except
// the two launch tokens, which are spelled only in their short forms.
constexpr Alias tp2_aliases[] = {
    {"LAF", Kind::LaunchActionFunction},
    {"LAM", Kind::LaunchActionMacro},
    {"LPF", Kind::LaunchPatchFunction},
    {"LPM", Kind::LaunchPatchMacro},
    {"WRITE_ASCIIE", Kind::WriteEvaluatedAscii},
    {"STR_EQ", Kind::StringEqual},
    {"STR_CMP", Kind::StringCompare},
    {"BUT_ONLY", Kind::ButOnlyIfItChanges},
    {"DEFINE_ASSOCIATIVE_ARRAY", Kind::ActionDefineAssociativeArray},
};
// LAUNCH_PATCH_FUNCTION and LAUNCH_PATCH_MACRO pass this test, so they work in full as well as
// through LPF and LPM. The two action forms fail it, and written in full they are read as plain
// words.
constexpr bool spelled_as_named(Kind k) {
  return k != Kind::LaunchActionFunction && k != Kind::LaunchActionMacro;
}

// The base keywords and the TP2 ones in a second table of the same kind,
// larger because it holds more than 300 spellings.
constexpr std::size_t tp2_keyword_slots = 1024;
// Takes the same running hash as the base table but shifts by 1 and has more slots: "IF" again
// reaches 7299, then 3649, and modulo 1024 lands in slot 577.
constexpr std::size_t tp2_keyword_home(std::uint32_t h, std::size_t length) {
  return ((h + static_cast<std::uint32_t>(length)) >> 1) % tp2_keyword_slots;
}
constexpr std::size_t tp2_keyword_home(std::string_view w) {
  std::uint32_t h = 0;
  for (const char c : w) h = keyword_hash_step(h, c);
  return tp2_keyword_home(h, w.size());
}

template <class F>
constexpr void for_each_tp2_spelling(F f) {
  // The table, the longest length and the public list of spellings are all made through this one
  // walk, so they cannot disagree about what a TP2 keyword is.
  for (int k = first_keyword; k < end_of_base_keywords; ++k)
    f(std::string_view(kind_names[static_cast<std::size_t>(k)]), static_cast<Kind>(k));
  for (const Alias& a : aliases) f(std::string_view(a.spelling), a.kind);
  // Starts at first_tp2_keyword, not where the base range ended. The kinds between the two are
  // skipped, so the names of operator tokens do not turn into keywords.
  for (int k = static_cast<int>(first_tp2_keyword); k < kind_count; ++k)
    if (spelled_as_named(static_cast<Kind>(k)))
      f(std::string_view(kind_names[static_cast<std::size_t>(k)]), static_cast<Kind>(k));
  for (const Alias& a : tp2_aliases) f(std::string_view(a.spelling), a.kind);
}

struct Tp2KeywordSlot {
  // Wider than in the base table, because with the TP2 tokens included the kinds run past 255.
  std::uint16_t kind_plus_one = 0;
  std::uint8_t length = 0;
  const char* spelling = nullptr;
};

// Same probing as the base table, with the same need for at least one slot to stay empty.
constexpr std::array<Tp2KeywordSlot, tp2_keyword_slots> make_tp2_keyword_slots() {
  std::array<Tp2KeywordSlot, tp2_keyword_slots> slots{};
  for_each_tp2_spelling([&slots](std::string_view spelling, Kind k) {
    std::size_t i = tp2_keyword_home(spelling);
    while (slots[i].kind_plus_one != 0) i = (i + 1) % tp2_keyword_slots;
    slots[i].kind_plus_one = static_cast<std::uint16_t>(static_cast<int>(k) + 1);
    slots[i].length = static_cast<std::uint8_t>(spelling.size());
    slots[i].spelling = spelling.data();
  });
  return slots;
}
constexpr std::array<Tp2KeywordSlot, tp2_keyword_slots> tp2_keyword_slots_table =
    make_tp2_keyword_slots();
constexpr std::size_t longest_tp2_keyword = [] {
  std::size_t longest = 0;
  for_each_tp2_spelling(
      [&longest](std::string_view spelling, Kind) { longest = std::max(longest, spelling.size()); });
  return longest;
}();
// A std::array with too few initialisers fills the rest with null pointers, so a name left out
// anywhere in the list shows up as a null last entry. Too many names would not compile at all.
static_assert(kind_names[kind_count - 1] != nullptr, "a name for every token");

// `home` must be the home slot of this very word. The search may stop at the first empty slot
// because the table is never changed after it is built, so no gap can open between a spelling and
// its home.
std::optional<Kind> find_tp2_keyword(std::string_view word, std::size_t home) {
  for (std::size_t i = home;; i = (i + 1) % tp2_keyword_slots) {
    const Tp2KeywordSlot& slot = tp2_keyword_slots_table[i];
    if (slot.kind_plus_one == 0) return std::nullopt;
    // Lengths are compared first, so the memcmp stays inside both texts and a keyword that merely
    // begins with the word does not match.
    if (slot.length == word.size() && std::memcmp(slot.spelling, word.data(), word.size()) == 0)
      return static_cast<Kind>(slot.kind_plus_one - 1);
  }
}

// Looks `word` up from its home slot.
std::optional<Kind> find_keyword(std::string_view word, std::size_t home) {
  // The same probe as in the TP2 search, over the smaller table: an empty slot means the word is
  // not a keyword.
  for (std::size_t i = home;; i = (i + 1) % keyword_slots) {
    const KeywordSlot& slot = keyword_slots_table[i];
    if (slot.kind_plus_one == 0) return std::nullopt;
    if (slot.length == word.size()) {
      std::size_t j = 0;
      while (j < word.size() && slot.spelling[j] == word[j]) ++j;
      if (j == word.size()) return static_cast<Kind>(slot.kind_plus_one - 1);
    }
  }
}

// One position for all lexers, not one each. The start functions reset it and every piece the
// reader matches advances it.
LexContext lexing;

// The lexer input last recorded in the lexing context, and what its current
// token was when it went away.
const Lexer* recorded = nullptr;
bool ever_recorded = false;
std::string saved_near_text;

// Character classes of the word lexer, one table lookup per byte.
enum : std::uint8_t {
  word_start = 1,    // letters, digits and _ begin a word
  word_char = 2,     // ... and with # - . continue it
  // The word lexer ANDs the classes of all bytes of a word, so this bit survives only if each byte
  // has it. A word with a lower-case letter is thus never looked up.
  keyword_char = 4,  // the bytes keywords are spelled with: A-Z 0-9 _
  // In TP2 scripts a word may also begin with _ or %, and % continues it.
  tp2_word_start = 8,
  tp2_word_char = 16,
};
// Some results: 'A' gets all five bits (31), 'a' the same without keyword_char (27), '-' only the
// two continuing bits (18), and '%' only the two TP2 bits (24).
constexpr std::array<std::uint8_t, 256> make_char_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    std::uint8_t v = 0;
    // A leading "_" is how names that a mod prefixes for one game are
    // written out in full (BEGIN _BIMOEN).
    if (upper || lower || digit || c == '_') v |= word_start | word_char | tp2_word_start | tp2_word_char;
    if (c == '#' || c == '-' || c == '.') v |= word_char | tp2_word_char;
    if (c == '%') v |= tp2_word_start | tp2_word_char;
    if (upper || digit || c == '_') v |= keyword_char;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> char_classes = make_char_classes();
// Without the cast a byte above 127 would be a negative index where char is signed.
std::uint8_t class_of(char c) { return char_classes[static_cast<unsigned char>(c)]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters of a variable's name between its two percent signs.
bool is_variable_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '#';
}

}  // namespace

// `at` must be the index of the opening percent sign; the result is the index of the closing one.
// "%ab%" from 0 gives 3, while "%%", "%a b%" and a name that runs to the end of the text give
// npos.
std::size_t variable_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && is_variable_char(text[i])) ++i;
  if (i == at + 1 || i >= text.size() || text[i] != '%') return std::string_view::npos;
  return i;
}

LexContext& lex_context() { return lexing; }

// There is no range check, so `k` must be a real token kind below kind_count.
const char* kind_name(Kind k) { return kind_names[static_cast<std::size_t>(k)]; }

// For callers that hold a finished word. It hashes the word in a pass of its own, where the word
// lexer has the hash ready from its scan.
std::optional<Kind> keyword(std::string_view word) {
  if (word.size() > longest_keyword) return std::nullopt;
  return find_keyword(word, keyword_home(word));
}

std::optional<Kind> tp2_keyword(std::string_view word) {
  if (word.size() > longest_tp2_keyword) return std::nullopt;
  return find_tp2_keyword(word, tp2_keyword_home(word));
}

// Base names and aliases come first, then the TP2 ones. The views point at string literals and
// stay valid for as long as the program runs.
std::vector<std::string_view> tp2_keyword_spellings() {
  std::vector<std::string_view> r;
  for_each_tp2_spelling([&r](std::string_view spelling, Kind) { r.push_back(spelling); });
  return r;
}

Lexer::Lexer(std::string file, std::string_view text, bool tp2)
    : file_(std::move(file)), text_(text), tp2_(tp2) {}

Lexer::~Lexer() {
  // Keeps the last lexeme before the pointer goes, so an error found after the lexer has been
  // destroyed can still quote it. If another lexer has matched something since, its record is left
  // alone.
  if (recorded == this) {
    saved_near_text = std::string(lexeme());
    recorded = nullptr;
  }
}

Lexer start_file(const std::string& file, std::string_view text) {
  LexContext& ctx = lex_context();
  ctx.file = file;
  ctx.line = 1;
  ctx.col = 0;
  return Lexer(file, text);
}

ContextGuard::ContextGuard()
    : saved_(lex_context()),
      recorded_(recorded),
      ever_recorded_(ever_recorded),
      near_text_(saved_near_text) {}

// Puts back all four pieces of shared state. The saved pointer is used again from here on, so the
// outer lexer must outlive the guard. An inner lexer declared after the guard is destroyed first,
// and what it saved as near text is overwritten here.
ContextGuard::~ContextGuard() {
  lex_context() = saved_;
  recorded = recorded_;
  ever_recorded = ever_recorded_;
  saved_near_text = near_text_;
}

// The same reset as in start_file; the last argument turns on the TP2 operators, the wider words
// and the larger keyword table.
Lexer start_tp2_file(const std::string& file, std::string_view text) {
  LexContext& ctx = lex_context();
  ctx.file = file;
  ctx.line = 1;
  ctx.col = 0;
  return Lexer(file, text, true);
}

std::string near_text() {
  // A live lexer wins over the saved text, since its current lexeme is newer than anything kept
  // from a destroyed one.
  if (recorded) return std::string(recorded->lexeme());
  if (ever_recorded) return saved_near_text;
  return "???";
}

std::string error_report(Reporter who, const std::string& message) {
  return error_report(who, message, near_text());
}

std::string error_report(Reporter who, const std::string& message, std::string_view near_view) {
  const LexContext& ctx = lex_context();
  // A copy, because the text may have to be cut below.
  std::string near(near_view);
  // The lexer's near text is joined whole: the offending byte may be a NUL.
  // A grammar's report has always ended its near text at the first NUL.
  if (who != Reporter::Lexer) near.resize(std::char_traits<char>::length(near.c_str()));
  // Indexed by the value of `who`, so the order must follow Reporter.
  static constexpr const char* words[] = {"LEXER", "PARSE", "SCRIPT"};
  // After a piece of n columns ctx.col stands just past it, so col - delta to col - 1 is its span.
  // Near text and message are appended outside the format call: passed through %s, the text would
  // end at its first NUL.
  return util::format("[%s] %s ERROR at line %d column %d-%d\nNear Text: ", ctx.file.c_str(),
                      words[static_cast<int>(who)], ctx.line, ctx.col - ctx.delta, ctx.col - 1) +
         near + "\n\t" + message + "\n";
}

void fail(Reporter who, const std::string& message) { fail(who, message, near_text()); }

void fail(Reporter who, const std::string& message, std::string_view near) {
  std::string report = error_report(who, message, near);
  if (who == Reporter::Lexer) {
    // Written whole: the offending byte may be a NUL.
    std::fwrite(report.data(), 1, report.size(), util::console());
    std::fflush(util::console());
  } else {
    // Goes through "%s" so that percent signs quoted from the script are not taken as format
    // directives.
    util::log_and_print("%s", report.c_str());
  }
  throw ParseFailure(std::move(report));
}

namespace {

// The position rules, one per kind of piece the lexer matches.
struct Reader {
  // The fields are filled by position in Lexer::read, so their order here and there must match.
  // Those that are references write straight into the lexer, which is how progress outlasts this
  // object.
  Lexer& lx;
  std::string_view text;
  std::size_t& pos;
  std::size_t& match_start;
  std::size_t& match_end;
  LexContext& ctx;
  bool report_undefined;
  std::vector<std::string>& reported;
  bool quiet;

  [[noreturn]] void fail_lexing(const std::string& message) {
    // A quiet lexer throws the same report but prints nothing, for callers that only want to know
    // whether the text can be read.
    if (quiet) throw ParseFailure(error_report(Reporter::Lexer, message));
    fail(Reporter::Lexer, message);
  }
  bool tp2;
  bool& saw_later_form;

  // The caller must have checked that n bytes are left; nothing here stops the position at the end
  // of the text.
  void match(std::size_t n) {
    match_start = pos;
    match_end = pos + n;
    pos += n;
  }
  void record() {
    // Called by plain() and delimited() but not for line feeds, tabs or the end of input. A lexer
    // that has met only those is not yet the source of near text.
    if (recorded != &lx) {
      recorded = &lx;
      ever_recorded = true;
    }
  }
  // A piece that counts as n columns: blanks, punctuation, words, numbers,
  // comment delimiters and comment characters.
  void plain(std::size_t n) {
    record();
    match(n);
    // Counts bytes, so a character stored as several bytes takes up several columns.
    ctx.col += static_cast<int>(n);
    ctx.delta = static_cast<int>(n);
  }
  void line_feed() {
    match(1);
    ++ctx.line;
    ctx.col = 1;
    ctx.delta = 0;
  }
  void tab() {
    match(1);
    // Moves to the next multiple of 8, by at least one column: 3 becomes 8, and 8 becomes 16.
    ctx.col = ctx.col - ctx.col % 8 + 8;
  }
  // A delimited text of n bytes (delimiters included): every byte counts,
  // and a line feed inside starts a new line, so the column and the span
  // are those of the bytes after the last line feed.
  void delimited(std::size_t n) {
    record();
    const std::size_t start = pos;
    match(n);
    const char* const begin = text.data() + start;
    const char* const end = begin + n;
    const char* after_last_lf = begin;
    for (const char* p = begin; p < end;) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (!lf) break;
      ++ctx.line;
      p = static_cast<const char*>(lf) + 1;
      after_last_lf = p;
    }
    // For ~a, a line feed, then bc~, the bytes after the line feed are "bc~": tail is 3, the
    // column becomes 4, and a report shows columns 1-3 of the new line. With no line feed inside,
    // the column simply grows by n.
    const int tail = static_cast<int>(end - after_last_lf);
    ctx.col = after_last_lf == begin ? ctx.col + tail : 1 + tail;
    ctx.delta = tail;
  }
  void end_of_input() { match_start = match_end = pos; }
  // Lets callers look ahead without a bounds check. A NUL byte in the text looks the same as the
  // end, so has() is the test for the end itself.
  char at(std::size_t i) const { return i < text.size() ? text[i] : '\0'; }
  bool has(std::size_t i) const { return i < text.size(); }

  [[noreturn]] void invalid_character() {
    // Takes the byte before reporting, so that the near text and the columns name the offending
    // character and not the piece before it.
    plain(1);
    std::string message = util::format("invalid character [%c]", text[match_start]);
    if (text[match_start] == '%') {
      // A variable nobody defined, most likely: say how to define it.
      const std::size_t end = variable_end(text, match_start);
      if (end != std::string_view::npos) {
        const std::string name(text.substr(match_start + 1, end - match_start - 1));
        message += util::format("\n\t%%%s%% is not defined (use --define %s=VALUE)", name.c_str(),
                                name.c_str());
      }
    }
    fail_lexing(message);
  }

  // Reports each variable of a delimited text that the lexer has not
  // reported yet.
  void report_variables(std::string_view payload) {
    for (std::size_t at = payload.find('%'); at != std::string_view::npos;
         at = payload.find('%', at + 1)) {
      const std::size_t end = variable_end(payload, at);
      // A lone percent sign is passed over and the search goes on from the next: in "50% of
      // %name%" the first at 2 is no variable, and the one at 7 gives "name".
      if (end == std::string_view::npos) continue;
      const std::string name(payload.substr(at + 1, end - at - 1));
      if (std::find(reported.begin(), reported.end(), name) == reported.end()) {
        util::log_and_print("WARNING: [%s] variable %%%s%% is not defined; the text keeps it\n",
                            lx.file().c_str(), name.c_str());
        reported.push_back(name);
      }
      // Continues after the closing sign, which would otherwise be tried as the opening of another
      // variable.
      at = end;
    }
  }

  void block_comment() {
    plain(2);
    int depth = 1;
    while (depth > 0) {
      if (!has(pos)) {
        end_of_input();
        fail_lexing("unterminated comment");
      }
      const char c = text[pos];
      if (c == '*' && at(pos + 1) == '/') {
        plain(2);
        --depth;
      } else if (c == '/' && at(pos + 1) == '*') {
        plain(2);
        ++depth;
      } else if (c == '\n') {
        line_feed();
      } else {
        plain(1);
      }
    }
  }

  void line_comment() {
    plain(2);
    const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!lf) {
      // The last line of a file may be a comment without a line feed (for
      // TP2 a form of the later language).
      if (tp2) saw_later_form = true;
      if (pos < text.size()) plain(text.size() - pos);
      return;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    // The comment's text is one piece, skipped when the line feed follows the slashes directly.
    // The line feed is matched apart from it, so the line count goes up.
    if (end > pos) plain(end - pos);
    line_feed();
  }

  // #n, !n (with an optional minus) and @n. Throws for a sign not followed
  // by a number.
  TokenView number(Kind kind, bool allow_minus) {
    std::size_t i = pos + 1;
    const bool negative = allow_minus && at(i) == '-';
    if (negative) ++i;
    const std::size_t digits = i;
    // The numbers are strrefs and translation numbers: 32-bit values. A value
    // in the unsigned range is kept with its bits, as the file formats store it.
    constexpr unsigned long long most = 4294967295ULL;
    // Stops growing once it passes `most`, so it stays below 4294967296 * 10 and cannot overflow
    // 64 bits. The loop still walks over the remaining digits, which keeps the whole number in one
    // lexeme.
    unsigned long long v = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
      if (v <= most) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (i == digits) invalid_character();
    // Must come before the range check, whose message quotes lexeme().
    plain(i - pos);
    if (v > (negative ? 2147483648ULL : most))
      fail_lexing(util::format("number out of range [%s]",
                                    std::string(lx.lexeme()).c_str()));
    TokenView t;
    t.kind = kind;
    // Wraps to 32 bits: #4294967295 is stored as -1, and #-5 becomes 0 - 5 in unsigned arithmetic,
    // whose low 32 bits read as -5.
    t.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(negative ? 0 - v : v));
    return t;
  }

  TokenView delimited_text(Kind kind, char close) {
    const void* end = std::memchr(text.data() + pos + 1, close, text.size() - pos - 1);
    // With no closing character the error points at the opening one, since nothing has been
    // consumed yet.
    if (!end) invalid_character();
    // n counts both delimiters: "~ab~" gives 4, and the text is the n - 2 = 2 bytes between them.
    // There is no escape, so the first closing character ends the text.
    const std::size_t n =
        static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1 - pos;
    delimited(n);
    TokenView t;
    t.kind = kind;
    t.text = text.substr(match_start + 1, n - 2);
    // Lets a caller tell ~IF~ or "abc" from a bare word, which is also a String token.
    t.delimited = true;
    if (report_undefined && kind == Kind::String &&
        std::memchr(t.text.data(), '%', t.text.size()))
      report_variables(t.text);
    return t;
  }

  TokenView simple(Kind kind, std::size_t n) {
    plain(n);
    TokenView t;
    t.kind = kind;
    return t;
  }

  // A word: a keyword, or a String token spelled by the word.
  TokenView word() {
    const std::size_t start = pos;
    std::size_t i = start + 1;
    // A minus or a dot inside a word belongs to it: in TP2 "a-b" is one word, and "a - b" is a
    // word, an operator and a word.
    const std::uint8_t continues = tp2 ? tp2_word_char : word_char;
    // Holds the class bits shared by all bytes so far. At the end it tells whether the word can be
    // a keyword and, for TP2, whether it contains a percent sign.
    std::uint8_t all = class_of(text[start]);
    std::uint32_t hash = keyword_hash_step(0, text[start]);
    while (i < text.size()) {
      const std::uint8_t c = class_of(text[i]);
      if (!(c & continues)) break;
      all &= c;
      hash = keyword_hash_step(hash, text[i]);
      ++i;
    }
    if (tp2 && (!(all & word_char) || text[start] == '_')) {
      // A % somewhere, or a leading _: only TP2 has such words.
      if (i - start == 1 && text[start] == '%') invalid_character();
      saw_later_form = true;
    }
    plain(i - start);
    const std::string_view w = text.substr(start, i - start);
    TokenView t;
    if (all & keyword_char) {
      // The length test comes first and spares overlong words the search. The hash from the scan
      // serves either table; only the step to the home slot differs.
      const auto k = !tp2 ? (w.size() <= longest_keyword
                                 ? find_keyword(w, keyword_home(hash, w.size()))
                                 : std::nullopt)
                          : (w.size() <= longest_tp2_keyword
                                 ? find_tp2_keyword(w, tp2_keyword_home(hash, w.size()))
                                 : std::nullopt);
      if (k) {
        t.kind = *k;
        return t;
      }
    }
    // Numbers without a sign character end up here too: digits begin a word, so 12 is the String
    // "12".
    t.kind = Kind::String;
    t.text = w;
    return t;
  }

  // ---- the TP2 forms

  // Whether only blanks stand between the start of the line and `p`.
  bool at_line_start(std::size_t p) const {
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\r')) --p;
    return p == 0 || text[p - 1] == '\n';
  }

  // <<<<<<<< name, the lines that follow, and a line beginning with
  // >>>>>>>>: the name (the rest of the opening line, trimmed) and every
  // byte of the lines in between.
  TokenView inlined_file() {
    constexpr std::string_view open = "<<<<<<<<", close = ">>>>>>>>";
    const std::size_t name_start = pos + open.size();
    // The opening line must be complete, for the body starts on the line after it.
    const std::size_t lf = text.find('\n', name_start);
    if (lf == std::string_view::npos) invalid_character();
    std::size_t a = name_start, b = lf;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    const std::size_t body_start = lf + 1;
    for (std::size_t line = body_start; line < text.size();) {
      std::size_t j = line;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // The closing marker may be indented by blanks or tabs. Anything else in front of it makes
      // the line part of the body.
      if (text.substr(j, close.size()) == close) {
        saw_later_form = true;
        // The token ends right after the marker, and the rest of that line is read as ordinary
        // script.
        delimited(j + close.size() - pos);
        TokenView t;
        t.kind = Kind::Inline;
        t.text = text.substr(a, b - a);
        // Runs up to the start of the closing line, so the last line feed is kept: a single line x
        // gives "x" with its line feed, and a closing line straight after the opening gives an
        // empty body.
        t.body = text.substr(body_start, line - body_start);
        return t;
      }
      const std::size_t next = text.find('\n', line);
      if (next == std::string_view::npos) break;
      line = next + 1;
    }
    // Reached when no closing line was found. Nothing has been consumed, so the report points at
    // the first '<'.
    invalid_character();
  }

  // ~~~~~text~~~~~ holds any text, tildes included.
  std::optional<TokenView> five_tilde_string() {
    constexpr std::string_view tildes = "~~~~~";
    if (text.substr(pos, tildes.size()) != tildes) return std::nullopt;
    const std::size_t end = text.find(tildes, pos + tildes.size());
    // Without a second run of five, read() goes on to the single-tilde rule, which takes the first
    // two tildes as an empty string.
    if (end == std::string_view::npos) return std::nullopt;
    saw_later_form = true;
    delimited(end + tildes.size() - pos);
    TokenView t;
    t.kind = Kind::String;
    // Relies on delimited() having set match_start to the first tilde; `end` is an index into the
    // whole text. Variables in such a string are not reported, as that happens only in
    // delimited_text().
    t.text = text.substr(match_start + tildes.size(), end - match_start - tildes.size());
    t.delimited = true;
    return t;
  }

  // One operator of `c`: the longest spelling that matches.
  std::optional<TokenView> tp2_operator(char c) {
    // Reads as NUL at the end of the text, which matches none of the second characters below, so a
    // final operator falls to its one-character form.
    const char d = at(pos + 1);
    switch (c) {
      case '+':
        if (d == '+') return simple(Kind::PlusPlus, 2);
        if (d == '=') return simple(Kind::PlusEquals, 2);
        return simple(Kind::Plus, 1);
      case '-':
        if (d == '-') return simple(Kind::MinusMinus, 2);
        if (d == '=') return simple(Kind::MinusEquals, 2);
        return simple(Kind::Minus, 1);
      case '*':
        if (d == '*') return simple(Kind::Power, 2);
        if (d == '=') return simple(Kind::StarEquals, 2);
        return simple(Kind::Star, 1);
      case '/':
        if (d == '=') return simple(Kind::SlashEquals, 2);
        return simple(Kind::Slash, 1);
      case '<':
        // Only at the start of a line do eight '<' open an inlined file. Elsewhere the same bytes
        // are read as four shift operators.
        if (d == '<' && text.substr(pos, 8) == "<<<<<<<<" && at_line_start(pos))
          return inlined_file();
        if (d == '=') return simple(Kind::Le, 2);
        if (d == '<') return simple(Kind::Shl, 2);
        return simple(Kind::Lt, 1);
      case '>':
        if (d == '=') return simple(Kind::Ge, 2);
        if (d == '>') return simple(Kind::Shr, 2);
        return simple(Kind::Gt, 1);
      case '!':
        // "!5" and "!-5" are forced string references, and read() handles them with the rules both
        // dialects share. "!x" is the operator followed by a word.
        if (is_digit(d) || (d == '-' && is_digit(at(pos + 2)))) return std::nullopt;
        if (d == '=') return simple(Kind::Ne, 2);
        return simple(Kind::Bang, 1);
      case '|':
        if (d == '|') return simple(Kind::OrOr, 2);
        if (d == '=') return simple(Kind::BarEquals, 2);
        return simple(Kind::Bar, 1);
      case '&':
        if (d == '&') return simple(Kind::AndAnd, 2);
        if (d == '=') return simple(Kind::AmpEquals, 2);
        return simple(Kind::Amp, 1);
      case '=':
        if (d == '>') return simple(Kind::Arrow, 2);
        // "=" and "==" are left to the shared rules in read().
        return std::nullopt;
      case '^': return simple(Kind::Caret, 1);
      case '?': return simple(Kind::Question, 1);
      case ':': return simple(Kind::Colon, 1);
      case ';': return simple(Kind::Semi, 1);
      case '$': return simple(Kind::Dollar, 1);
      case ',': return simple(Kind::Comma, 1);
      case '~': return five_tilde_string();
      default: return std::nullopt;
    }
  }
};

}  // namespace

TokenView next_token_view(Lexer& lx) {
  TokenView t = lx.read();
  if (lx.tp2_) {
    // Depends on the TP2 kinds standing after the base ones in Kind. Plus and PlusPlus lie in the
    // base range, so they are named one by one.
    if (t.kind >= first_tp2_kind || t.kind == Kind::Plus || t.kind == Kind::PlusPlus)
      lx.saw_later_form_ = true;
    // Must follow read(), since lexeme() is whatever was matched last. The end of input is not
    // recorded.
    if (lx.recorded_tokens_ && t.kind != Kind::Eof) lx.recorded_tokens_->push_back(lx.lexeme());
  }
  return t;
}

TokenView Lexer::read() {
  // Filled by position in the order of Reader's fields.
  Reader r{*this,           text_,        pos_,    match_start_,        match_end_,
           lex_context(),   report_variables_,    reported_variables_, quiet_,
           tp2_,            saw_later_form_};
  const std::string_view text = text_;
  for (;;) {
    if (!r.has(r.pos)) {
      r.end_of_input();
      // The position does not move, so further calls at the end give the same token again.
      return TokenView{};
    }
    const char c = text[r.pos];
    switch (c) {
      case '/':
        if (r.at(r.pos + 1) == '*') {
          r.block_comment();
          continue;
        }
        if (r.at(r.pos + 1) == '/') {
          r.line_comment();
          continue;
        }
        // A slash that opens no comment goes on: in TP2 it becomes an operator, and in the base
        // dialect it is an invalid character.
        break;
      // Blanks first: they are most of a script's bytes.
      case ' ':
      case '\f':
      case '\r':
        r.plain(1);
        continue;
      case '\t':
        r.tab();
        continue;
      case '\n':
        r.line_feed();
        continue;
      default:
        break;
    }
    // TP2 forms are tried before the shared ones because they extend them: "+=" would otherwise
    // split into a plus and an equals sign. An empty result means the shared rules below apply.
    if (r.tp2) {
      if (const auto t = r.tp2_operator(c)) return *t;
      if (class_of(c) & tp2_word_start) return r.word();
    }
    // Blanks and comments were taken by the switch above.
    switch (c) {
      case '/':
        // Does not return, so no break is needed before the next case.
        r.invalid_character();
      case '(':
        return r.simple(Kind::LParen, 1);
      case ')':
        return r.simple(Kind::RParen, 1);
      case '=':
        if (r.at(r.pos + 1) == '=') return r.simple(Kind::EqualsEquals, 2);
        return r.simple(Kind::Equals, 1);
      case '[':
        return r.delimited_text(Kind::Sound, ']');
      case '~':
        return r.delimited_text(Kind::String, '~');
      case '"':
        return r.delimited_text(Kind::String, '"');
      case '#':
        return r.number(Kind::StringRef, true);
      case '!':
        return r.number(Kind::ForcedStringRef, true);
      case '@':
        // No minus is allowed here, so "@-5" fails at the '@'.
        return r.number(Kind::TransRef, false);
      case '+':
        if (r.at(r.pos + 1) == '+') return r.simple(Kind::PlusPlus, 2);
        return r.simple(Kind::Plus, 1);
      default:
        break;
    }
    if (class_of(c) & word_start) return r.word();
    // Throws, so the loop goes round again only for blanks and comments.
    r.invalid_character();
  }
}

Token next_token(Lexer& lx) {
  const TokenView v = next_token_view(lx);
  Token t;
  t.kind = v.kind;
  // Copies text and body into strings of the token's own, for callers that keep tokens. The
  // `delimited` mark is not carried over, so whoever needs it must use next_token_view().
  t.text = std::string(v.text);
  t.number = v.number;
  t.body = std::string(v.body);
  return t;
}

}  // namespace tavik::dlexer
