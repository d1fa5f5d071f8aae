#pragma once
// The grammars of TP2 mod scripts, of their libraries and of the installed-
// components log, and the TP2 tree the installer runs.
//
// A TP2 file is read by a TP2 lexer (dlexer::start_tp2_file) with the
// grammar of the base language and of the later one, which adds values and
// expressions, variables, loops, functions and many actions and patches.
// Every base form keeps its tree; Tp2File::later tells whether the file used
// a later form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dialogue/dlg.h"
#include "script/dlexer.h"
#include "script/parser_core.h"

namespace tavik::tp2parser {

using parser_core::Box;

// ===========================================================================
// The installed-components log

struct LogEntry {
  std::string tp2_file;  // as written
  int language = 0;
  int component = 0;
  bool operator==(const LogEntry&) const = default;
};

// ===========================================================================
// Values: numbers, texts and expressions

struct Value;
// Integer text as written ("0x10", "5"), with its number.
struct Int {
  long long n = 0;
  std::string text;
  bool operator==(const Int&) const = default;
};
// A delimited string (~x~ or "x"), as written.
struct Str {
  std::string text;
  bool operator==(const Str&) const = default;
};
// A bare word that is not integer text: a variable, a location name, or a
// text, as the place it stands in decides.
struct Var {
  std::string name;
  bool operator==(const Var&) const = default;
};
// @n
struct Tra {
  int n = 0;
  bool operator==(const Tra&) const = default;
};
// #n
struct Strref {
  int n = 0;
  bool operator==(const Strref&) const = default;
};
// (AT v): the translation reference whose number is the value of v.
struct TraAt {
  Box<Value> index;
  bool operator==(const TraAt&) const = default;
};
// op a, for op Not (NOT and !), Bnot, Minus.
struct Unary {
  dlexer::Kind op = dlexer::Kind::Not;
  Box<Value> a;
  bool operator==(const Unary&) const = default;
};
// a op b. Spellings of one operator share one op: && is And, || is Or,
// == is Equals, BOR is Bar, BAND is Amp, BXOR is Caret, MODULO is Modulo;
// the string comparisons keep their keyword (STR_EQ is StringEqual, ...).
struct Binary {
  dlexer::Kind op = dlexer::Kind::And;
  Box<Value> a, b;
  bool operator==(const Binary&) const = default;
};
// c ? a : b
struct Cond {
  Box<Value> c, a, b;
  bool operator==(const Cond&) const = default;
};
// A predicate or value function by its keyword: FILE_EXISTS, GAME_IS,
// MOD_IS_INSTALLED, STATE_WHICH_SAYS, SHORT_AT, EVAL, THIS, BUFFER_LENGTH,
// ... with the operands in written order (STATE_WHICH_SAYS: the number or
// text, then the IN file when written, then the FROM dialogue).
struct Call {
  dlexer::Kind name = dlexer::Kind::FileExists;
  std::vector<Value> args;
  bool operator==(const Call&) const = default;
};
// $array(key ...)
struct Elem {
  std::string array;
  std::vector<Value> keys;
  bool operator==(const Elem&) const = default;
};
using ValueVariant =
    std::variant<Int, Str, Var, Tra, Strref, TraAt, Unary, Binary, Cond, Call, Elem>;
struct Value : ValueVariant {
  using ValueVariant::ValueVariant;
  using ValueVariant::operator=;
};

// The text of a value written as one word or string (Int as written, Var,
// Str), which is what the base language had in these places; nullopt for
// any other value.
std::optional<std::string> single_word(const Value& v);

// ===========================================================================
// TP2: the installer tree

struct AutoTra {
  std::string directory;
  bool operator==(const AutoTra&) const = default;
};
struct MenuStyle {
  std::string style;
  bool operator==(const MenuStyle&) const = default;
};
using Tp2Flag = std::variant<AutoTra, MenuStyle>;

struct Tp2Language {
  std::string name;
  std::string directory;
  std::vector<std::string> tra_files;
  bool operator==(const Tp2Language&) const = default;
};

struct Tp2Action;
struct Patch;

// The variable an assignment sets: a name as written (with EVAL: a text
// substituted first), or an element $name(keys).
struct Target {
  std::string name;
  bool eval = false;
  bool is_element = false;
  std::vector<Value> keys;
  bool operator==(const Target&) const = default;
};

// ---------------------------------------------------------------------------
// Patches (after the file pairs of a copy form, after the two names of an
// extend form, and in the bodies of the patch forms)

// Base patches. Offsets, values and counts are values; the base language
// wrote one word there (single_word gives it back).
struct Say {
  Value offset;
  dlg::TlkString text;
  bool operator==(const Say&) const = default;
};
struct ReplaceWithStrref {
  std::string pattern;
  dlg::TlkString text;
  bool operator==(const ReplaceWithStrref&) const = default;
};
struct ReplaceTextually {
  std::string pattern;
  std::string replacement;
  bool case_insensitive = false;
  bool exact_match = false;
  bool operator==(const ReplaceTextually&) const = default;
};
struct ReplaceBcsBlock {
  std::string old_file;
  std::string new_file;
  bool operator==(const ReplaceBcsBlock&) const = default;
};
struct WriteByte {
  Value offset, value;
  bool operator==(const WriteByte&) const = default;
};
struct WriteShort {
  Value offset, value;
  bool operator==(const WriteShort&) const = default;
};
struct WriteLong {
  Value offset, value;
  bool operator==(const WriteLong&) const = default;
};
// WRITE_ASCII, and WRITE_EVALUATED_ASCII (evaluate); the length of #n or
// (value) when written.
struct WriteAscii {
  Value offset;
  std::string text;
  bool evaluate = false;
  std::optional<Value> length;
  bool operator==(const WriteAscii&) const = default;
};
struct InsertBytes {
  Value offset, count;
  bool operator==(const InsertBytes&) const = default;
};
struct DeleteBytes {
  Value offset, count;
  bool operator==(const DeleteBytes&) const = default;
};

// OUTER_SET / SET and the bare forms: target = value, target += value,
// ++target, --target (op Equals, PlusEquals, PlusPlus, MinusMinus; no
// value for the last two). Also the action OUTER_SET.
struct SetVar {
  Target target;
  dlexer::Kind op = dlexer::Kind::Equals;
  std::optional<Value> value;
  bool operator==(const SetVar&) const = default;
};
// OUTER_SPRINT / SPRINT / *_TEXT_SPRINT target text (text_only: no @n
// lookup). The text is a Str, Var (a bare word), Tra, Strref or Elem.
struct SprintVar {
  Target target;
  Value text;
  bool text_only = false;
  bool operator==(const SprintVar&) const = default;
};
// PATCH_IF value [THEN] BEGIN {patch} END [ELSE (BEGIN {patch} END | PATCH_IF ...)]
struct PatchIf {
  Value condition;
  std::vector<Patch> then_patches;
  std::vector<Patch> else_patches;
  bool operator==(const PatchIf&) const = default;
};
// OUTER_FOR / FOR (init; cond; step) BEGIN body END, with actions or patches.
template <class Item>
struct ForLoop {
  std::vector<SetVar> init;
  Value condition;
  std::vector<SetVar> step;
  std::vector<Item> body;
  bool operator==(const ForLoop&) const = default;
};
// OUTER_WHILE / WHILE value BEGIN body END
template <class Item>
struct WhileLoop {
  Value condition;
  std::vector<Item> body;
  bool operator==(const WhileLoop&) const = default;
};
// ACTION_FOR_EACH / PATCH_FOR_EACH var IN {value} BEGIN body END
template <class Item>
struct ForEach {
  std::string var;
  std::vector<Value> values;
  std::vector<Item> body;
  bool operator==(const ForEach&) const = default;
};
// READ_BYTE / READ_SHORT / READ_LONG offset name
struct ReadInt {
  int size = 4;
  Value offset;
  Target target;
  bool operator==(const ReadInt&) const = default;
};
// READ_ASCII offset name [(length)]
struct ReadAscii {
  Value offset;
  Target target;
  std::optional<Value> length;
  bool operator==(const ReadAscii&) const = default;
};
// COUNT_REGEXP_INSTANCES [options] pattern name
struct CountRegexp {
  std::string pattern;
  Target target;
  bool case_insensitive = false;
  bool exact_match = false;
  bool operator==(const CountRegexp&) const = default;
};
struct EvaluateBuffer {
  bool operator==(const EvaluateBuffer&) const = default;
};
// PATCH_PRINT / PATCH_WARN text (patches), WARN text (action): by kind.
struct PatchPrint {
  dlexer::Kind kind = dlexer::Kind::PatchPrint;
  dlg::TlkString text;
  bool operator==(const PatchPrint&) const = default;
};
// PATCH_FAIL text
struct PatchFail {
  dlg::TlkString text;
  bool operator==(const PatchFail&) const = default;
};
struct DecompileAndPatch {
  std::vector<Patch> patches;
  bool operator==(const DecompileAndPatch&) const = default;
};
// DECOMPILE_BCS_TO_BAF, COMPILE_BAF_TO_BCS, DECOMPILE_DLG_TO_D, COMPILE_D_TO_DLG
struct Convert {
  dlexer::Kind kind = dlexer::Kind::DecompileBcsToBaf;
  bool operator==(const Convert&) const = default;
};
// SET_2DA_ENTRY row column required value
struct Set2da {
  Value row, column, required, value;
  bool operator==(const Set2da&) const = default;
};
// READ_2DA_ENTRY row column required name
struct Read2da {
  Value row, column, required;
  Target target;
  bool operator==(const Read2da&) const = default;
};
// COUNT_2DA_ROWS required name
struct Count2daRows {
  Value required;
  Target target;
  bool operator==(const Count2daRows&) const = default;
};
// COUNT_2DA_COLS name
struct Count2daCols {
  Target target;
  bool operator==(const Count2daCols&) const = default;
};
// INNER_ACTION BEGIN {action} END
struct InnerAction {
  std::vector<Tp2Action> actions;
  bool operator==(const InnerAction&) const = default;
};
// OUTER_INNER_PATCH_SAVE / OUTER_PATCH_SAVE / INNER_PATCH_SAVE name text
// BEGIN {patch} END
struct PatchSave {
  Target target;
  std::string text;
  std::vector<Patch> patches;
  bool operator==(const PatchSave&) const = default;
};
// REPLACE_EVALUATE [options] pattern BEGIN {patch} END replacement
struct ReplaceEvaluate {
  std::string pattern;
  std::vector<Patch> patches;
  std::string replacement;
  bool case_insensitive = false;
  bool exact_match = false;
  bool operator==(const ReplaceEvaluate&) const = default;
};
// READ_2DA_ENTRIES_NOW array required
struct Read2daNow {
  std::string array;
  Value required;
  bool operator==(const Read2daNow&) const = default;
};
// READ_2DA_ENTRY_FORMER array row column name
struct Read2daFormer {
  std::string array;
  Value row, column;
  Target target;
  bool operator==(const Read2daFormer&) const = default;
};
// SET_2DA_ENTRY_LATER array row column value
struct Set2daLater {
  std::string array;
  Value row, column, value;
  bool operator==(const Set2daLater&) const = default;
};
// SET_2DA_ENTRIES_NOW array required
struct Set2daNow {
  std::string array;
  Value required;
  bool operator==(const Set2daNow&) const = default;
};
struct PrettyPrint2da {
  bool operator==(const PrettyPrint2da&) const = default;
};
// LOOKUP_IDS_SYMBOL_OF_INT name table value
struct IdsLookup {
  Target target;
  std::string table;
  Value value;
  bool operator==(const IdsLookup&) const = default;
};
// SAY_EVALUATED offset text
struct SayEvaluated {
  Value offset;
  std::string text;
  bool operator==(const SayEvaluated&) const = default;
};
// ACTION_TO_LOWER name / TO_UPPER name
struct ToCase {
  std::string name;
  bool upper = false;
  bool operator==(const ToCase&) const = default;
};

// A parameter of a definition (the default when written) and an argument
// of a call (without "=", the caller's variable of that name).
struct Binding {
  std::string name;
  std::optional<Value> value;
  bool operator==(const Binding&) const = default;
};
// RET / RET_ARRAY of a call: name, or name = from.
struct Returned {
  std::string name;
  std::optional<std::string> from;
  bool operator==(const Returned&) const = default;
};
// LAF / LPF name [INT_VAR ...] [STR_VAR ...] [RET ...] [RET_ARRAY ...] END
struct CallFunction {
  bool patch = false;
  std::string name;
  std::vector<Binding> int_vars, str_vars;
  std::vector<Returned> rets, ret_arrays;
  bool operator==(const CallFunction&) const = default;
};
// LAM / LPM name
struct CallMacro {
  bool patch = false;
  std::string name;
  bool operator==(const CallMacro&) const = default;
};
// ACTION_DEFINE_ASSOCIATIVE_ARRAY name BEGIN {key {, key} => value} END:
// each entry's keys map to its value.
struct AssocEntry {
  std::vector<Value> keys;
  Value value;
  bool operator==(const AssocEntry&) const = default;
};
struct DefineAssoc {
  std::string name;
  std::vector<AssocEntry> entries;
  bool operator==(const DefineAssoc&) const = default;
};
// A construct that the parser keeps by its keyword (compressed-data edits,
// CREATE, APPEND_OUTER, ADD_SECTYPE: nothing runs them), and the creature,
// store and spell edits with their operands as written; the line is the
// Tp2Action's or Patch's. The operands, texts unsubstituted:
//   ADD_CRE_ITEM / REPLACE_CRE_ITEM: words item flags slots, values c1 c2
//     c3, `equip`;
//   REMOVE_CRE_ITEM: words, the items;
//   ADD_KNOWN_SPELL: words spell type, values level;
//   ADD_MEMORIZED_SPELL: words spell type, values level [count];
//   ADD_STORE_ITEM: words item flags [stock flag], values c1 c2 c3 stock,
//     `after` the AFTER name (empty without).
struct Unsupported {
  explicit Unsupported(dlexer::Kind k = dlexer::Kind::AddCreItem) : keyword(k) {}
  dlexer::Kind keyword;
  std::vector<std::string> words;
  std::vector<Value> values;
  bool equip = false;
  std::string after;
  bool operator==(const Unsupported&) const = default;
};

using PatchVariant =
    std::variant<Say, ReplaceWithStrref, ReplaceTextually, ReplaceBcsBlock, WriteByte, WriteShort,
                 WriteLong, WriteAscii, InsertBytes, DeleteBytes, SetVar, SprintVar, PatchIf,
                 ForLoop<Patch>, WhileLoop<Patch>, ForEach<Patch>, ReadInt, ReadAscii,
                 CountRegexp, EvaluateBuffer, PatchPrint, PatchFail, DecompileAndPatch, Convert,
                 Set2da, Read2da, Count2daRows, Count2daCols, InnerAction, PatchSave,
                 ReplaceEvaluate, Read2daNow, Read2daFormer, Set2daLater, Set2daNow,
                 PrettyPrint2da, IdsLookup, SayEvaluated, ToCase, CallFunction, CallMacro,
                 DefineAssoc, Unsupported>;
// One patch: a variant of the forms above, with the keyword that starts it
// (String for a bare assignment) and its line. Two patches are equal when
// their forms are: keyword and line are not compared.
struct Patch : PatchVariant {
  using PatchVariant::PatchVariant;
  using PatchVariant::operator=;
  dlexer::Kind keyword = dlexer::Kind::Eof;
  int line = 0;
};

// Conditions of copy and append forms.
struct IfMatches {
  std::string pattern;
  bool operator==(const IfMatches&) const = default;
};
struct Unless {
  std::string pattern;
  bool operator==(const Unless&) const = default;
};
struct IfSizeIs {
  long long size = 0;
  bool operator==(const IfSizeIs&) const = default;
};
using CopyCondition = std::variant<IfMatches, Unless, IfSizeIs>;

// The operands of ADD_KIT (S1..S14 names, T1..T3 texts), in this order.
struct KitSpec {
  std::string kit_name;      // S1
  std::string clasweap;      // S2
  std::string weapprof;      // S3
  std::string abclasrq;      // S4
  std::string abclsmod;      // S5
  std::string abdcdsrq;      // S6
  std::string abdcscrq;      // S7
  std::string dualclas;      // S9
  std::string alignmnt;      // S8
  std::string ability_file;  // S10
  std::string extra_tables;  // S11
  dlg::TlkString lower_text;  // T1
  dlg::TlkString mixed_text;  // T2
  dlg::TlkString help_text;   // T3
  std::string kitlist_value;  // S12
  std::vector<std::string> stweap_cells;  // S14 split into words, "$" -> ""
  std::string abbreviation;  // S13
  bool operator==(const KitSpec&) const = default;
};

// ---------------------------------------------------------------------------
// Actions

struct Copy {
  bool existing = false;
  bool use_regexp = false;
  std::vector<std::pair<std::string, std::string>> files;  // (source, destination)
  std::vector<Patch> patches;
  std::vector<CopyCondition> conditions;
  bool no_backup = false;        // COPY - / COPY_EXISTING -
  bool glob = false;             // COPY_EXISTING_REGEXP GLOB
  bool if_exists = false;        // IF_EXISTS
  bool only_if_changed = false;  // BUT_ONLY_IF_IT_CHANGES / BUT_ONLY
  bool operator==(const Copy&) const = default;
};
struct Compile {
  std::vector<std::string> d_files;
  std::vector<std::string> tra_files;
  bool evaluate = false;  // EVALUATE_BUFFER before or after the files
  bool operator==(const Compile&) const = default;
};
struct Mkdir {
  std::vector<std::string> directories;
  bool operator==(const Mkdir&) const = default;
};
struct RequireFile {
  std::string file;
  dlg::TlkString message;
  bool operator==(const RequireFile&) const = default;
};
struct ForbidFile {
  std::string file;
  dlg::TlkString message;
  bool operator==(const ForbidFile&) const = default;
};
struct AppendText {
  std::string file;
  std::string text;  // as written
  std::vector<CopyCondition> conditions;
  bool operator==(const AppendText&) const = default;
};
struct AppendCol {
  std::string file;
  std::vector<std::string> cells;
  std::vector<CopyCondition> conditions;
  bool operator==(const AppendCol&) const = default;
};
// No TP2 syntax produces this; the installer builds it.
struct SetColumn {
  std::string file;
  std::vector<std::string> cells;
  long long column = 0;
  bool operator==(const SetColumn&) const = default;
};
struct ExtendScriptTop {
  bool use_regexp = false;
  std::string target;
  std::string source;
  std::vector<Patch> patches;
  std::vector<std::string> tra_files;  // USING
  bool operator==(const ExtendScriptTop&) const = default;
};
struct ExtendScriptBottom {
  bool use_regexp = false;
  std::string target;
  std::string source;
  std::vector<Patch> patches;
  std::vector<std::string> tra_files;  // USING
  bool operator==(const ExtendScriptBottom&) const = default;
};
struct AtExit {
  std::string command;
  bool operator==(const AtExit&) const = default;
};
struct AtInteractiveExit {
  std::string command;
  bool operator==(const AtInteractiveExit&) const = default;
};
struct AtUninstall {
  std::string command;
  bool operator==(const AtUninstall&) const = default;
};
struct AtInteractiveUninstall {
  std::string command;
  bool operator==(const AtInteractiveUninstall&) const = default;
};
// The kit is held through a pointer: it is by far the largest action.
struct AddKit {
  Box<KitSpec> kit;
  bool operator==(const AddKit&) const = default;
};
struct AddMusic {
  std::string name;
  std::string file;
  bool operator==(const AddMusic&) const = default;
};
struct StringSet {
  std::string target;
  dlg::TlkString text;
  bool operator==(const StringSet&) const = default;
};
struct Fail {
  dlg::TlkString message;
  bool operator==(const Fail&) const = default;
};
struct Print {
  dlg::TlkString message;
  bool operator==(const Print&) const = default;
};
// ACTION_IF value [THEN] BEGIN {action} END [ELSE (BEGIN {action} END |
// ACTION_IF ...)]: an ELSE ACTION_IF is the one action of the else list.
// The base predicates are Calls of FILE_EXISTS, FILE_EXISTS_IN_GAME,
// FILE_SIZE and FILE_CONTAINS, joined by Binary And / Or and Unary Not.
struct ActionIf {
  Value condition;
  std::vector<Tp2Action> then_actions;
  std::vector<Tp2Action> else_actions;  // empty without ELSE
  bool operator==(const ActionIf&) const = default;
};
struct Uninstall {
  std::string tp2_file;
  long long component = 0;
  bool operator==(const Uninstall&) const = default;
};

// ACTION_DEFINE_ARRAY name BEGIN {name} END
struct DefineArray {
  std::string name;
  std::vector<std::string> values;
  bool operator==(const DefineArray&) const = default;
};
// ACTION_MATCH value WITH {value {value} BEGIN {action} END} DEFAULT {action} END
struct MatchArm {
  std::vector<Value> values;
  std::vector<Tp2Action> actions;
  bool operator==(const MatchArm&) const = default;
};
struct Match {
  Value value;
  std::vector<MatchArm> arms;
  std::vector<Tp2Action> default_actions;
  bool operator==(const Match&) const = default;
};
// ACTION_READLN name
struct ReadLine {
  std::string name;
  bool operator==(const ReadLine&) const = default;
};
// DEFINE_ACTION_FUNCTION / DEFINE_PATCH_FUNCTION name [INT_VAR ...]
// [STR_VAR ...] [RET ...] [RET_ARRAY ...] BEGIN body END (patch: the body
// is patches).
struct DefineFunction {
  bool patch = false;
  std::string name;
  std::vector<Binding> int_vars, str_vars;
  std::vector<std::string> rets, ret_arrays;
  std::vector<Tp2Action> actions;
  std::vector<Patch> patches;
  bool operator==(const DefineFunction&) const = default;
};
// DEFINE_ACTION_MACRO / DEFINE_PATCH_MACRO name BEGIN body END
struct DefineMacro {
  bool patch = false;
  std::string name;
  std::vector<Tp2Action> actions;
  std::vector<Patch> patches;
  bool operator==(const DefineMacro&) const = default;
};
// INCLUDE {file}
struct Include {
  std::vector<std::string> files;
  bool operator==(const Include&) const = default;
};
// LOAD_TRA {file}
struct LoadTra {
  std::vector<std::string> files;
  bool operator==(const LoadTra&) const = default;
};
// WITH_TRA {file} BEGIN {action} END
struct WithTra {
  std::vector<std::string> files;
  std::vector<Tp2Action> actions;
  bool operator==(const WithTra&) const = default;
};
// ADD_JOURNAL [EXISTING] [TITLE (text)] {text} [USING {file}]
struct AddJournal {
  bool existing = false;
  std::optional<dlg::TlkString> title;
  std::vector<dlg::TlkString> texts;
  std::vector<std::string> tra_files;
  bool operator==(const AddJournal&) const = default;
};
// STRING_SET_EVALUATE value text
struct StringSetEvaluate {
  Value target;
  dlg::TlkString text;
  bool operator==(const StringSetEvaluate&) const = default;
};
// CLEAR_IDS_MAP, SILENT, VERBOSE: by kind.
struct NoOp {
  dlexer::Kind kind = dlexer::Kind::Silent;
  bool operator==(const NoOp&) const = default;
};
// OUTER_PATCH / OUTER_INNER_PATCH text BEGIN {patch} END
struct OuterPatch {
  std::string text;
  std::vector<Patch> patches;
  bool operator==(const OuterPatch&) const = default;
};
// ACTION_PHP_EACH array AS key => value BEGIN {action} END
struct PhpEach {
  std::string array, key, value;
  std::vector<Tp2Action> actions;
  bool operator==(const PhpEach&) const = default;
};
// ACTION_CLEAR_ARRAY name
struct ClearArray {
  std::string name;
  bool operator==(const ClearArray&) const = default;
};
// ACTION_BASH_FOR directory pattern BEGIN {action} END
struct BashFor {
  std::string directory, pattern;
  std::vector<Tp2Action> actions;
  bool operator==(const BashFor&) const = default;
};
// <<<<<<<< name ... >>>>>>>>: an inlined file, an action of its own.
struct Inline {
  std::string name;
  std::string text;
  bool operator==(const Inline&) const = default;
};

using Tp2ActionVariant =
    std::variant<Copy, Compile, Mkdir, RequireFile, ForbidFile, AppendText, AppendCol, SetColumn,
                 ExtendScriptTop, ExtendScriptBottom, AtExit, AtInteractiveExit, AtUninstall,
                 AtInteractiveUninstall, AddKit, AddMusic, StringSet, Fail, Print, ActionIf,
                 Uninstall, SetVar, SprintVar, DefineArray, ForLoop<Tp2Action>,
                 WhileLoop<Tp2Action>, ForEach<Tp2Action>, Match, ReadLine, DefineFunction,
                 DefineMacro, CallFunction, CallMacro, Include, LoadTra, WithTra, AddJournal,
                 StringSetEvaluate, NoOp, PatchSave, OuterPatch, DefineAssoc, PhpEach, ClearArray,
                 ToCase, BashFor, PatchPrint, Inline, Unsupported>;
// One installer action: a variant of the forms above (std::get_if<Copy>(&a),
// std::visit, ... work on it directly), with the keyword that starts it and
// its line. Two actions are equal when their forms are.
struct Tp2Action : Tp2ActionVariant {
  using Tp2ActionVariant::Tp2ActionVariant;
  using Tp2ActionVariant::operator=;
  dlexer::Kind keyword = dlexer::Kind::Eof;
  int line = 0;
  // The bare words (not quoted) of its file lists that are spelled like
  // keywords (capitals, digits and underscores, one underscore at least),
  // as written: a misspelt keyword may have been taken for a file name.
  std::vector<std::string> keyword_shaped_files;
};

// ---------------------------------------------------------------------------
// The file

// What a component needs before it is offered: REQUIRE_PREDICATE value
// text (written: the value's tokens as written, joined by blanks),
// REQUIRE_COMPONENT / FORBID_COMPONENT tp2 number text.
struct RequirePredicate {
  Value condition;
  dlg::TlkString message;
  std::string written;
  bool operator==(const RequirePredicate&) const = default;
};
struct RequireComponent {
  std::string tp2_file;
  std::string component;
  dlg::TlkString message;
  bool operator==(const RequireComponent&) const = default;
};
struct ForbidComponent {
  std::string tp2_file;
  std::string component;
  dlg::TlkString message;
  bool operator==(const ForbidComponent&) const = default;
};
using Requirement = std::variant<RequirePredicate, RequireComponent, ForbidComponent>;

struct Tp2Component {
  dlg::TlkString name;
  std::vector<Tp2Action> actions;
  std::optional<long long> designated;
  std::vector<std::string> labels;
  std::optional<dlg::TlkString> subcomponent;
  std::optional<dlg::TlkString> forced_subcomponent;
  bool install_by_default = false;
  std::vector<Requirement> requirements;  // in written order
  std::vector<dlg::TlkString> groups;
  int line = 0;  // of its BEGIN
  bool operator==(const Tp2Component&) const = default;
};

// The component's number: DESIGNATED when given, else one more than the
// previous component's (0 for the first).
std::vector<long long> component_numbers(const std::vector<Tp2Component>& components);

struct Tp2File {
  std::string backup_dir;
  std::string author;  // AUTHOR or SUPPORT
  std::vector<Tp2Flag> flags;
  std::vector<Tp2Language> languages;
  std::vector<Tp2Component> components;
  std::vector<std::string> allow_missing;  // upper case
  bool later = false;                      // some form of the later language is used
  std::optional<std::string> version;
  std::vector<std::string> readme;
  std::vector<Tp2Action> always;
  bool ask_every_component = false;
  std::map<std::string, std::string> inlined;  // every inlined file, by name as written
  bool operator==(const Tp2File&) const = default;
};

// ===========================================================================
// Entry points. Each reads the whole input and returns its tree, or prints
// the positioned report (parse errors through util::log_and_print, lexer
// errors on the console only) and throws dlexer::ParseFailure. Failures of
// the text hooks (parser_core::set_text_hooks) pass through unchanged. The
// Lexer forms read from a lexer made by dlexer::start_file (the log) or
// dlexer::start_tp2_file (TP2); the (file, text) forms make it themselves.

// The installed-components log, in file order.
std::vector<LogEntry> parse_log(dlexer::Lexer& lx);
std::vector<LogEntry> parse_log(const std::string& file, std::string_view text);

// A TP2 file.
Tp2File parse_tp2(dlexer::Lexer& lx);
Tp2File parse_tp2(const std::string& file, std::string_view text);

// A library of actions (.tpa, .tph, and every INCLUDEd file): no header and
// no components. One END that matches no BEGIN is accepted as the last
// token, with a note in the log.
std::vector<Tp2Action> parse_tp2_actions(dlexer::Lexer& lx);
std::vector<Tp2Action> parse_tp2_actions(const std::string& file, std::string_view text);
// A library of patches (.tpp standing alone).
std::vector<Patch> parse_tp2_patches(dlexer::Lexer& lx);
std::vector<Patch> parse_tp2_patches(const std::string& file, std::string_view text);

// The TP2 keyword closest to `word`: the fewest one-byte insertions,
// deletions and changes, the first in byte order on a tie.
std::string closest_keyword(std::string_view word);

}  // namespace tavik::tp2parser
