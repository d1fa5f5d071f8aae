#pragma once
// The grammars of TP2 mod scripts and of the installed-components log, and
// the TP2 tree the installer runs.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dialogue/dlg.h"
#include "script/dlexer.h"
#include "script/parser_core.h"

namespace tavik::tp2parser {

// ===========================================================================
// The installed-components log

struct LogEntry {
  std::string tp2_file;  // as written
  int language = 0;
  int component = 0;
  bool operator==(const LogEntry&) const = default;
};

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

// Patches. Offsets and values of Say and the Write* forms stay texts: the
// installer reads them as numbers or symbolic places.
struct Say {
  std::string offset;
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
  bool operator==(const ReplaceTextually&) const = default;
};
struct ReplaceBcsBlock {
  std::string old_file;
  std::string new_file;
  bool operator==(const ReplaceBcsBlock&) const = default;
};
struct WriteByte {
  std::string offset;
  std::string value;
  bool operator==(const WriteByte&) const = default;
};
struct WriteShort {
  std::string offset;
  std::string value;
  bool operator==(const WriteShort&) const = default;
};
struct WriteLong {
  std::string offset;
  std::string value;
  bool operator==(const WriteLong&) const = default;
};
struct WriteAscii {
  std::string offset;
  std::string text;
  bool operator==(const WriteAscii&) const = default;
};
struct InsertBytes {
  long long offset = 0;
  long long count = 0;
  bool operator==(const InsertBytes&) const = default;
};
struct DeleteBytes {
  long long offset = 0;
  long long count = 0;
  bool operator==(const DeleteBytes&) const = default;
};
using Patch = std::variant<Say, ReplaceWithStrref, ReplaceTextually, ReplaceBcsBlock, WriteByte,
                           WriteShort, WriteLong, WriteAscii, InsertBytes, DeleteBytes>;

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

// Predicates of ACTION_IF.
struct And;
struct Or;
struct Not;
struct FileExists {
  std::string file;
  bool operator==(const FileExists&) const = default;
};
struct FileExistsInGame {
  std::string file;
  bool operator==(const FileExistsInGame&) const = default;
};
struct FileSize {
  std::string file;
  long long size = 0;
  bool operator==(const FileSize&) const = default;
};
struct FileContains {
  std::string file;
  std::string pattern;
  bool operator==(const FileContains&) const = default;
};
using parser_core::Box;
using Predicate = std::variant<Box<And>, Box<Or>, Box<Not>, FileExists, FileExistsInGame,
                               FileSize, FileContains>;
struct And {
  Predicate a, b;
  bool operator==(const And&) const = default;
};
struct Or {
  Predicate a, b;
  bool operator==(const Or&) const = default;
};
struct Not {
  Predicate a;
  bool operator==(const Not&) const = default;
};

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

// Actions.
struct Tp2Action;
struct Copy {
  bool existing = false;
  bool use_regexp = false;
  std::vector<std::pair<std::string, std::string>> files;  // (source, destination)
  std::vector<Patch> patches;
  std::vector<CopyCondition> conditions;
  bool operator==(const Copy&) const = default;
};
struct Compile {
  std::vector<std::string> d_files;
  std::vector<std::string> tra_files;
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
  bool operator==(const ExtendScriptTop&) const = default;
};
struct ExtendScriptBottom {
  bool use_regexp = false;
  std::string target;
  std::string source;
  std::vector<Patch> patches;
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
struct AddKit {
  KitSpec kit;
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
struct ActionIf {
  Predicate predicate;
  std::vector<Tp2Action> then_actions;
  std::vector<Tp2Action> else_actions;  // empty without ELSE
  bool operator==(const ActionIf&) const;
};
struct Uninstall {
  std::string tp2_file;
  long long component = 0;
  bool operator==(const Uninstall&) const = default;
};

using Tp2ActionVariant =
    std::variant<Copy, Compile, Mkdir, RequireFile, ForbidFile, AppendText, AppendCol, SetColumn,
                 ExtendScriptTop, ExtendScriptBottom, AtExit, AtInteractiveExit, AtUninstall,
                 AtInteractiveUninstall, AddKit, AddMusic, StringSet, Fail, Print, ActionIf,
                 Uninstall>;
// One installer action: a variant of the forms above (std::get_if<Copy>(&a),
// std::visit, ... work on it directly).
struct Tp2Action : Tp2ActionVariant {
  using Tp2ActionVariant::Tp2ActionVariant;
  using Tp2ActionVariant::operator=;
};
inline bool ActionIf::operator==(const ActionIf& o) const {
  return predicate == o.predicate && then_actions == o.then_actions &&
         else_actions == o.else_actions;
}

struct Tp2Component {
  dlg::TlkString name;
  std::vector<Tp2Action> actions;
  bool operator==(const Tp2Component&) const = default;
};

struct Tp2File {
  std::string backup_dir;
  std::string author;
  std::vector<Tp2Flag> flags;
  std::vector<Tp2Language> languages;
  std::vector<Tp2Component> components;
  std::vector<std::string> allow_missing;  // upper case
  bool operator==(const Tp2File&) const = default;
};

// ===========================================================================
// Entry points. Each reads the whole input and returns its tree, or prints
// the positioned report (parse errors through util::log_and_print, lexer
// errors on the console only) and throws dlexer::ParseFailure. Failures of
// the text hooks (parser_core::set_text_hooks) pass through unchanged. The
// Lexer forms read from a lexer made by dlexer::start_file; the (file, text)
// forms make it themselves.

// The installed-components log, in file order.
std::vector<LogEntry> parse_log(dlexer::Lexer& lx);
std::vector<LogEntry> parse_log(const std::string& file, std::string_view text);

// A TP2 file.
Tp2File parse_tp2(dlexer::Lexer& lx);
Tp2File parse_tp2(const std::string& file, std::string_view text);

}  // namespace tavik::tp2parser
