#pragma once
// The parser of the four script languages (D, TRA, TP2, the installed-
// components log) and the trees they produce. All four share the tokens of
// dlexer, the text forms, the reading of numbers, the positioned error
// report and the one parse failure (util::Failure with
// dlexer::parse_failure_text).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dialogue/dlg.h"
#include "script/dlexer.h"

namespace tavik::dparser {

// A value held through a pointer, copied deeply; for the recursive parts of
// the trees.
template <class T>
class Box {
 public:
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *p_; }
  T* operator->() { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// ===========================================================================
// D: dialogue actions

// One line of a chain.
struct ChainText {
  std::string speaker;  // dialogue name (upper case)
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  dlg::TlkString text;
  bool operator==(const ChainText&) const = default;
};

struct Chain2Spec {
  std::string dialogue;  // upper case
  std::string label;     // label of the first new state
  std::vector<std::pair<std::string, dlg::TlkString>> texts;  // (speaker, text)
  std::string exit_dialogue;  // upper case
  std::string exit_label;
  bool operator==(const Chain2Spec&) const = default;
};

struct ChainSpec {
  std::optional<std::string> entry_trigger;
  std::string dialogue;  // upper case
  std::string label;
  std::vector<ChainText> texts;
  // What the last line leads to; the parser puts exactly one transition here.
  std::vector<dlg::Transition> ending;
  // Present for INTERJECT and INTERJECT_COPY_TRANS.
  std::optional<std::string> interject_global;
  bool operator==(const ChainSpec&) const = default;
};

struct Create {
  dlg::Dialogue dialogue;
  bool operator==(const Create&) const = default;
};
struct AppendStates {
  std::string dialogue;
  std::vector<dlg::DialogueState> states;
  bool operator==(const AppendStates&) const = default;
};
struct ExtendBottom {
  std::string dialogue;
  std::vector<std::string> labels;
  int position = 0;  // 0 = none
  std::vector<dlg::Transition> transitions;
  bool operator==(const ExtendBottom&) const = default;
};
struct ExtendTop {
  std::string dialogue;
  std::vector<std::string> labels;
  int position = 0;  // 0 = none
  std::vector<dlg::Transition> transitions;
  bool operator==(const ExtendTop&) const = default;
};
// Each state replaces the state named by its label.
struct ReplaceStates {
  std::string dialogue;
  std::vector<dlg::DialogueState> states;
  bool operator==(const ReplaceStates&) const = default;
};
struct ReplaceSay {
  std::string dialogue;  // as written
  std::string label;
  dlg::TlkString text;
  bool operator==(const ReplaceSay&) const = default;
};
struct AddTransTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  bool operator==(const AddTransTrigger&) const = default;
};
struct ReplaceStateTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  bool operator==(const ReplaceStateTrigger&) const = default;
};
struct AddStateTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  bool operator==(const AddStateTrigger&) const = default;
};
struct SetWeight {
  std::string dialogue;  // as written
  std::string label;
  int weight = 0;
  bool operator==(const SetWeight&) const = default;
};
struct Chain2 {
  Chain2Spec form;
  bool operator==(const Chain2&) const = default;
};
struct ReplaceActionText {
  std::string dialogue;
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceActionText&) const = default;
};
struct ReplaceTriggerText {
  std::string dialogue;
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceTriggerText&) const = default;
};
struct Chain {
  ChainSpec form;
  bool operator==(const Chain&) const = default;
};

using DAction = std::variant<Create, AppendStates, ExtendBottom, ExtendTop, ReplaceStates,
                             ReplaceSay, AddTransTrigger, ReplaceStateTrigger, AddStateTrigger,
                             SetWeight, Chain2, ReplaceActionText, ReplaceTriggerText, Chain>;

// ===========================================================================
// TRA and the installed-components log

using Translation = std::pair<int, dlg::TlkString>;  // (@n, text)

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
// errors on the console only) and throws util::Failure
// (dlexer::parse_failure_text). Failures of the text hooks below pass
// through unchanged. The Lexer forms read from a lexer made by
// dlexer::start_file; the (file, text) forms make it themselves.

// A D file: its actions in file order, then the actions set aside by APPENDI
// and CHAIN2, most recent first.
std::vector<DAction> parse_d(dlexer::Lexer& lx);
std::vector<DAction> parse_d(const std::string& file, std::string_view text);

// A TRA file: every (@n, text) entry in file order, repeats included.
std::vector<Translation> parse_tra(dlexer::Lexer& lx);
std::vector<Translation> parse_tra(const std::string& file, std::string_view text);

// The installed-components log, in file order.
std::vector<LogEntry> parse_log(dlexer::Lexer& lx);
std::vector<LogEntry> parse_log(const std::string& file, std::string_view text);

// A TP2 file.
Tp2File parse_tp2(dlexer::Lexer& lx);
Tp2File parse_tp2(const std::string& file, std::string_view text);

// ===========================================================================
// Parser state shared with the dialogue compiler and the conversion tools

// The current dialogue: the one GOTO targets and CHAIN2 replies refer to.
// Absent at program start and not reset between files.
const std::optional<std::string>& current_dialogue();
// Forgets the current dialogue (tests, and a caller starting afresh).
void clear_current_dialogue();

// A new label "!chain_%d" from the one chain-label counter of the run (0 at
// program start, never reset; the first label is !chain_1). The dialogue
// compiler takes its chain labels from here too, so both share the counter.
std::string fresh_label();

// What the text forms do while the dialogue compiler has a current game
// bound. The compiler installs these while it binds a game and removes them
// (set_text_hooks({})) when it unbinds.
struct TextHooks {
  // An @n text is replaced at once by the result (normally a Strref).
  // Empty: the text stays TraRef{n}.
  std::function<dlg::TlkString(int n)> resolve_translation;
  // The !n form: sets string n to the text. Empty: the parse fails with
  // "cannot set strings at this point: no game loaded".
  std::function<void(int n, const dlg::TlkString& s)> set_forced_string;
};
void set_text_hooks(TextHooks hooks);

// The inline-string record of the conversion tools: while installed, every
// inline text built from literal strings (one text: female fields equal to
// the male ones) is recorded once (equal in all four fields = same).
// Installs an empty record (replacing any).
void install_inline_record();
// The record, oldest first (order of first appearance), or null when none
// is installed.
const std::vector<dlg::LocalString>* inline_record();
// Removes the record and returns it (oldest first); empty when none was.
std::vector<dlg::LocalString> remove_inline_record();

}  // namespace tavik::dparser
