#pragma once
// The one lexer of every script the program reads: D dialogue sources, TRA
// translation files, TP2 mod scripts and the installed-components log. One
// token set and one keyword table serve all four; the lexer keeps the
// lexing context (lex_context) up to date as it reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text.h"

namespace tavik::dlexer {

// The lexing context, updated by the lexer and read by parse-error reports.
struct LexContext {
  std::string file;
  int line = 1;
  int col = 1;
  int delta = 0;  // length of the last token
};
LexContext& lex_context();

// Where the closing percent sign of the "%name%" that starts at `at` lies
// (name: letters, digits, _ and #), or npos when no name and percent sign
// follow.
std::size_t variable_end(std::string_view text, std::size_t at);

// Token kinds. The first twelve are the value and punctuation tokens; the
// rest are the keyword tokens, each named after its spelling.
enum class Kind {
  String,           // a word that is not a keyword, or ~text~ / "text"
  Sound,            // [text]
  StringRef,        // #n, #-n
  TransRef,         // @n
  ForcedStringRef,  // !n, !-n
  LParen,
  RParen,
  Equals,
  EqualsEquals,
  Plus,      // +
  PlusPlus,  // ++
  Eof,
  // keywords
  ActionIf, AddKit, AddMusic, AddStateTrigger, AddTransTrigger, AllowMissing, Append, AppendI,
  AppendCol, AtExit, AtInteractiveExit, AtInteractiveUninstall, AtUninstall, Author, AutoTra,
  Backup, Begin, Chain2, Chain3, Compile, Copy, CopyExisting, CopyExistingRegexp, CopyTrans,
  DeleteBytes, Do, End, Exit, ExtendBottom, ExtendTop, ExtendTopRegexp, ExtendBottomRegexp,
  Extern, Fail, Flags, ForbidFile, Goto, If, IfSizeIs, InsertBytes, Interject,
  InterjectCopyTrans, Journal, Language, MenuStyle, Mkdir, Print, Replace, ReplaceActionText,
  ReplaceBcsBlock, ReplaceSay, ReplaceStateTrigger, ReplaceTextually, ReplaceTriggerText, Reply,
  RequireFile, Say, SetWeight, StringSet, Then, Unless, Using, Uninstall, Weight, WriteAscii,
  WriteByte, WriteLong, WriteShort, FileExists, FileExistsInGame, FileSize, FileContains, And,
  Or, Not, Else,
  // the keywords of the later dialogue language
  AddTransAction, AlterTrans, AppendEarly, Branch, CopyTransLate, IfFileExists,
  InterjectCopyTrans2, InterjectCopyTrans3, InterjectCopyTrans4, ReplaceActionTextRegexp,
  ReplaceTransAction, Safe, SolvedJournal, UnsolvedJournal,
  // TP2 tokens: produced only by a lexer started with start_tp2_file.
  // Operators and punctuation of values and loops:
  PlusEquals, Minus, MinusMinus, Star, Power, Slash, Lt, Gt, Le, Ge, Ne, Bang,
  Shl, Shr, Bar, OrOr, Amp, AndAnd, Caret, Question, Colon, Semi, Arrow, Dollar, Comma,
  MinusEquals, StarEquals, SlashEquals, BarEquals, AmpEquals,
  Inline,  // <<<<<<<< name ... >>>>>>>>: text is the name, body the contents
  // TP2 keywords:
  Always, AskEveryComponent, Designated, ForbidComponent, ForcedSubcomponent, Group,
  InstallByDefault, Label, Readme, RequireComponent, RequirePredicate, Subcomponent, Support,
  Version,
  OuterSet, OuterSprint, OuterTextSprint, Set, Sprint, TextSprint, Eval, EvaluateBuffer,
  ActionDefineArray, Bnot, Band, Bor, Bxor, Modulo, StringEqual, StringEqualCase, StringCompare,
  IsAnInt, ShortAt, This, IdsOfSymbol, ResolveStrRef, StateWhichSays, From, ActionReadln,
  PatchIf, OuterFor, For, While, OuterWhile, ActionForEach, In, ActionMatch, With, Default,
  GameIs, GameIncludes, EngineIs, ModIsInstalled, VariableIsSet, FileContainsEvaluated, FileMd5,
  ReadByte, ReadShort, ReadLong, ReadAscii, Read2daEntry, Set2daEntry, Count2daRows,
  Count2daCols, WriteEvaluatedAscii, CountRegexpInstances, DecompileAndPatch, DecompileBcsToBaf,
  CompileBafToBcs, DecompileDlgToD, CompileDToDlg, AddStoreItem, After, AddCreItem,
  ReplaceCreItem, RemoveCreItem, Equip, ButOnlyIfItChanges, PatchPrint, PatchWarn,
  CaseInsensitive, ExactMatch, Glob, InnerAction,
  DefineActionFunction, DefinePatchFunction, DefineActionMacro, DefinePatchMacro,
  LaunchActionFunction, LaunchPatchFunction, LaunchActionMacro, LaunchPatchMacro, IntVar, StrVar,
  Ret, RetArray, Include,
  AddJournal, Title, Existing, LoadTra, WithTra, ClearIdsMap, StringSetEvaluate, AppendOuter,
  OuterInnerPatchSave, Silent, AddSectype,
  ActionDefineAssociativeArray, ActionPhpEach, As, ActionClearArray, PatchForEach,
  InnerPatchSave, OuterPatch, OuterInnerPatch, OuterPatchSave, Read2daEntriesNow,
  Read2daEntryFormer, Set2daEntryLater, Set2daEntriesNow, PrettyPrint2da, LookupIdsSymbolOfInt,
  PatchFail, Warn, Verbose, StringCompareCase, StringMatchesRegexp, StringCompareRegexp,
  StringContainsRegexp, StringLength, Index, IndexBuffer, RindexBuffer, BufferLength,
  ActionToLower, ToUpper, ActionBashFor, ReplaceEvaluate, SayEvaluated, At, IfExists, Create,
  AddKnownSpell, AddMemorizedSpell, DecompressIntoVar, CompressReplaceFile,
};
constexpr int kind_count = static_cast<int>(Kind::CompressReplaceFile) + 1;
// The first token that only a TP2 lexer produces, and the first TP2 keyword.
constexpr Kind first_tp2_kind = Kind::PlusEquals;
constexpr Kind first_tp2_keyword = Kind::Always;

// The token's name as the grammar writes it: "STRING", "EQUALSEQUALS",
// "ACTION_IF", ...
const char* kind_name(Kind k);

// The keyword token spelled exactly `word` (103 spellings, case-sensitive),
// or nullopt when the word is no keyword.
std::optional<Kind> keyword(std::string_view word);
// The same for a TP2 lexer: those 86 and the TP2 keywords.
std::optional<Kind> tp2_keyword(std::string_view word);
// Every spelling a TP2 lexer reads as a keyword, in table order (for
// messages that name the closest keyword).
std::vector<std::string_view> tp2_keyword_spellings();

struct Token {
  Kind kind = Kind::Eof;
  std::string text;         // String, Sound: the payload without delimiters; Inline: the name
  std::int32_t number = 0;  // StringRef, TransRef, ForcedStringRef
  std::string body;         // Inline: the contents
  bool delimited = false;   // String: written between ~ or " (not a bare word)
};

// The same token with its payload left in the lexer's text: valid as long as
// that text is.
struct TokenView {
  Kind kind = Kind::Eof;
  std::string_view text;
  std::int32_t number = 0;
  std::string_view body;
  bool delimited = false;
};

// A lexer reading one script text. The text is not copied: it must outlive
// the lexer. Not copyable or movable (the lexing context may point at it);
// start_file returns it by guaranteed elision: `auto lx = start_file(...)`.
class Lexer {
 public:
  Lexer(std::string file, std::string_view text, bool tp2 = false);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  const std::string& file() const { return file_; }
  // From now on, every "%name%" left inside a delimited text is reported
  // once per name: "WARNING: [file] variable %name% is not defined; the
  // text keeps it". For D files, whose variables were substituted before
  // lexing, so that one left over is one nobody defined.
  void report_undefined_variables() { report_variables_ = true; }
  // From now on, a lexical error throws ParseFailure without printing the
  // report: for a text lexed again whose errors the caller words itself.
  void stay_quiet() { quiet_ = true; }
  // The text of the last piece matched (a token, a blank, a comment
  // character; "" after the end of input was reached).
  std::string_view lexeme() const { return text_.substr(match_start_, match_end_ - match_start_); }
  // Whether this lexer reads the TP2 forms, and whether it has met one that
  // the base language does not have (a word with % or a leading _, a
  // five-tilde string, an inlined file, a line comment ending the input).
  bool is_tp2() const { return tp2_; }
  bool saw_later_form() const { return saw_later_form_; }
  // The whole text being read.
  std::string_view source() const { return text_; }
  // While set, the text of every token read (as written, delimiters
  // included) is appended to `*tokens`; null stops it.
  void record_tokens(std::vector<std::string_view>* tokens) { recorded_tokens_ = tokens; }

 private:
  friend TokenView next_token_view(Lexer& lx);
  TokenView read();
  std::string file_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t match_start_ = 0, match_end_ = 0;
  bool report_variables_ = false;
  bool quiet_ = false;
  std::vector<std::string> reported_variables_;
  bool tp2_ = false;
  bool saw_later_form_ = false;
  std::vector<std::string_view>* recorded_tokens_ = nullptr;
};

// Sets the lexing context's file name to `file`, its line to 1 and its
// column to 0 (so a word at the very start of a file is reported one column
// lower than the same word at the start of a later line), and returns a
// lexer over `text`. The length of the last token is left as it was.
Lexer start_file(const std::string& file, std::string_view text);
// start_file for a TP2 script or library: the lexer also reads the TP2
// operators, the TP2 keywords, words holding % or starting with _ or %,
// ~~~~~five-tilde~~~~~ strings, inlined files (<<<<<<<< at the start of a
// line), and a line comment may end the input.
Lexer start_tp2_file(const std::string& file, std::string_view text);

// Skips blanks and comments and returns the next token, updating the lexing
// context. On a lexical error it prints the lexer error report on the
// console (util::console(), never the log) and throws ParseFailure.
Token next_token(Lexer& lx);
// next_token without a copy of the payload.
TokenView next_token_view(Lexer& lx);

// The text of the failure thrown for every lexer or parser error.
inline constexpr const char* parse_failure_text = "parse error";

// The failure of every lexer or parser error: its text is
// parse_failure_text, and it carries the report that was printed.
struct ParseFailure : util::Failure {
  explicit ParseFailure(std::string printed)
      : util::Failure(parse_failure_text), report(std::move(printed)) {}
  std::string report;
};

// Saves the lexing context and the lexer recorded in it, and puts both back
// when it goes: a text lexed again in the middle of a parse leaves the
// positions and the near text of the file being parsed as they were.
class ContextGuard {
 public:
  ContextGuard();
  ~ContextGuard();
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  LexContext saved_;
  const Lexer* recorded_;
  bool ever_recorded_;
  std::string near_text_;
};

// The text of the current token of the lexer input last recorded in the
// lexing context; "???" when none was ever recorded. Kept after that lexer
// is gone.
std::string near_text();

// Who reports an error: the lexer (on the console only), a grammar (on the
// console and in the log), or a compiler pointing at a piece of the text it
// compiles (as a grammar does).
enum class Reporter { Lexer, Parser, Script };

// "[%s] LEXER ERROR at line %d column %d-%d\nNear Text: %s\n\t%s\n" (PARSE
// ERROR for a grammar, SCRIPT ERROR for a compiler) from the lexing context
// and `message`.
std::string error_report(Reporter who, const std::string& message);
// The same with the near text given: for a lexer of its own (the AI-script
// language has one) or a compiler's error.
std::string error_report(Reporter who, const std::string& message, std::string_view near);

// The one way out of a lexer or parser error: prints the report where `who`
// reports and throws ParseFailure carrying it.
[[noreturn]] void fail(Reporter who, const std::string& message);
[[noreturn]] void fail(Reporter who, const std::string& message, std::string_view near);

}  // namespace tavik::dlexer
