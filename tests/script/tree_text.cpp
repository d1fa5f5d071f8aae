/*
 * Turns parsed dialogue actions and install-script trees into text, so that a tree's shape can be
 * read or compared as a string. Each variant type has a text_of overload that visits the held
 * alternative and builds its string from the small helpers above it. Nested lists go back through
 * list_of to text_of, so a copy prints its patches, a patch can print inner actions, and those can
 * print patches again. The functions share no state and only read their arguments, so they can be
 * called in any order. Optional parts are mostly left out when absent, while lists mostly keep
 * their brackets when empty.
 */
#include "tree_text.h"

#include <type_traits>

#include "foundation/text.h"

namespace tavik::testing {

using namespace dparser;
using namespace tp2parser;

namespace {

// Joins several lambdas into one callable for std::visit. The using line brings every base's
// operator() into one overload set; without it a call would be ambiguous between the bases. The
// visits below need a lambda that accepts each alternative, and all lambdas of one visit must
// return the same type, which is why some of them wrap a literal in std::string.
template <class... F>
struct Over : F... {
  using F::operator()...;
};
// Lets Over{...} deduce its lambda types from the braces. C++17 has no implicit deduction guide
// for an aggregate like this one.
template <class... F>
Over(F...) -> Over<F...>;

// Marks text with tildes, so an empty string still shows up as ~~ and differs from an absent one.
// The text itself goes in unchanged.
std::string quoted(const std::string& s) { return "~" + s + "~"; }

// Applies f to each element in order and puts sep between the results. An empty vector gives an
// empty string, so callers add their own brackets where an empty list must stay visible.
template <class T, class F>
std::string joined(const std::vector<T>& v, F f, const char* sep) {
  std::string r;
  // The separator is written before each element but the first, so none trails: for three elements
  // and "," the steps are a, then ,b, then ,c. The parentheses around the conditional matter, as +
  // binds tighter than ?: and would otherwise attach f's result to the empty literal alone.
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + f(v[i]);
  return r;
}

// The integer of a one-word operand; the value's text otherwise.
std::string integer_text(const tp2parser::Value& v);

// Elements are bare and comma separated: a and b give [a,b], and no elements give [].
std::string names(const std::vector<std::string>& v) {
  return "[" + joined(v, [](const std::string& s) { return s; }, ",") + "]";
}

// A numbered state is written with # and a labelled target with a colon, so state 3 of dialogue D
// reads "-> D#3" while the label 3 reads "-> D:3". A test can thus tell which alternative was
// parsed.
std::string target_of(const dlg::TransitionTarget& t) {
  return std::visit(Over{
                        [](const dlg::Exit&) { return std::string("EXIT"); },
                        [](const dlg::State& s) { return util::format("-> %s#%d", s.dialogue.c_str(), s.state); },
                        [](const dlg::Symbolic& s) { return "-> " + s.dialogue + ":" + s.label; },
                        [](const dlg::CopyTrans& s) { return "COPY_TRANS " + s.dialogue + ":" + s.label; },
                        [](const dlg::CopyTransLate& s) { return "COPY_TRANS_LATE " + s.dialogue + ":" + s.label; },
                    },
                    t);
}

// Runs before the text_of overload for states is defined below, so it relies on a declaration from
// an included header. States are separated by a space and transitions, in transitions_of, by a
// semicolon.
std::string states_of(const std::vector<dlg::DialogueState>& v) {
  return "{" + joined(v, [](const dlg::DialogueState& s) { return text_of(s); }, " ") + "}";
}

std::string transitions_of(const std::vector<dlg::Transition>& v) {
  return "{" + joined(v, [](const dlg::Transition& t) { return text_of(t); }, "; ") + "}";
}

// Gives speaker, condition, text and action in that order, for example "A:IF ~x~ #12 DO ~y~ (if
// exists)". The trigger and action are tested for presence, not for content, so one that is
// present but empty still prints as ~~.
std::string chain_text_of(const ChainText& c) {
  std::string r = c.speaker + ":";
  if (c.trigger) r += "IF " + quoted(*c.trigger) + " ";
  r += text_of(c.text);
  if (c.action) r += " DO " + quoted(*c.action);
  if (c.if_exists) r += " (if exists)";
  return r;
}

std::string numbers(const std::vector<int>& v) {
  return "[" + joined(v, [](int n) { return std::to_string(n); }, ",") + "]";
}

// An absent text gives the bare word none, while a text that spells none gives ~none~, so the two
// can't be confused.
std::string optional_text(const std::optional<std::string>& t) { return t ? quoted(*t) : "none"; }

// Describes one change inside AlterTrans. A change whose text is absent still prints its keyword
// followed by none, so removing a part stays distinct from having no change at all.
std::string change_of(const Change& c) {
  return std::visit(Over{
                        [](const ChangeTrigger& x) { return "TRIGGER " + optional_text(x.text); },
                        [](const ChangeAction& x) { return "ACTION " + optional_text(x.text); },
                        [](const ChangeReply& x) { return "REPLY " + (x.text ? text_of(*x.text) : "none"); },
                        [](const ChangeJournal& x) {
                          // Solved and unsolved are picked out by name; any other kind falls
                          // through to plain JOURNAL.
                          const char* kind = x.kind == JournalKind::solved     ? "SOLVED_JOURNAL"
                                             : x.kind == JournalKind::unsolved ? "UNSOLVED_JOURNAL"
                                                                               : "JOURNAL";
                          return std::string(kind) + " " + (x.text ? text_of(*x.text) : "none");
                        },
                        [](const ChangeFlags& x) { return util::format("FLAGS %d", x.flags); },
                        [](const ChangeEpilogue& x) { return "EPILOGUE " + target_of(x.next); },
                    },
                    c);
}

}  // namespace

// Numbers are told apart by their prefix, # for a Strref and @ for a TraRef. Inline text is
// written out with its sounds in brackets.
std::string text_of(const dlg::TlkString& s) {
  return std::visit(Over{
                        [](const dlg::Strref& r) { return util::format("#%d", r.n); },
                        [](const dlg::TraRef& r) { return util::format("@%d", r.n); },
                        [](const dlg::InlineText& t) {
                          const dlg::LocalString& l = t.get();
                          std::string r = quoted(l.male_text);
                          if (!l.male_sound.empty()) r += "[" + l.male_sound + "]";
                          // The female half is added when either its text or its sound differs
                          // from the male one. With the same text Hi, male sound S and no female
                          // sound, the result is ~Hi~[S]/~Hi~: the text is repeated because the
                          // missing sound is the difference. When both match, one half stands for
                          // both.
                          if (l.female_text != l.male_text || l.female_sound != l.male_sound) {
                            r += "/" + quoted(l.female_text);
                            if (!l.female_sound.empty()) r += "[" + l.female_sound + "]";
                          }
                          return r;
                        },
                    },
                    s);
}

// The word IF is written even without a trigger, so each transition has the same start: no
// trigger, reply #5 and an exit give "IF REPLY #5 EXIT".
std::string text_of(const dlg::Transition& t) {
  std::string r = "IF";
  if (t.trigger) r += " " + quoted(*t.trigger);
  if (t.reply_text) r += " REPLY " + text_of(*t.reply_text);
  if (t.action) r += " DO " + quoted(*t.action);
  if (t.journal_text) r += " JOURNAL " + text_of(*t.journal_text);
  // Flags of 0 are left out, so a transition without flags and one with flags set to 0 print the
  // same.
  if (t.flags) r += util::format(" FLAGS %d", t.flags);
  return r + " " + target_of(t.next);
}

std::string text_of(const dlg::DialogueState& s) {
  std::string r = s.label;
  // The trigger here is a plain string, so an empty one counts as none; in a transition it is an
  // optional part and an empty one would print.
  if (!s.trigger.empty()) r += "[trigger " + quoted(s.trigger) + "]";
  // Weight is tested for presence, so a weight of 0 is still shown. Label 1 with weight 0, text #7
  // and no transitions reads "1[weight 0] SAY #7 {}".
  if (s.weight) r += util::format("[weight %d]", *s.weight);
  return r + " SAY " + text_of(s.say_text) + " " + transitions_of(s.transitions);
}

// Each line opens with the name of the action's type, followed by its fields in a fixed order.
// Expected strings depend on that order and on the spacing, so a change to either changes the text
// for every test that uses the action.
std::string text_of(const DAction& a) {
  return std::visit(
      Over{
          [](const Create& c) {
            return util::format("Create %s flags=%d ", c.dialogue.name.c_str(), c.dialogue.flags) +
                   states_of(c.dialogue.states);
          },
          [](const AppendStates& c) {
            // Both forms share one type; the early flag only changes the leading word.
            return std::string(c.early ? "AppendEarly " : "AppendStates ") + c.dialogue + " " + states_of(c.states);
          },
          [](const ExtendBottom& c) {
            return util::format("ExtendBottom %s %s #%d ", c.dialogue.c_str(), names(c.labels).c_str(),
                                c.position) +
                   transitions_of(c.transitions);
          },
          [](const ExtendTop& c) {
            return util::format("ExtendTop %s %s #%d ", c.dialogue.c_str(), names(c.labels).c_str(),
                                c.position) +
                   transitions_of(c.transitions);
          },
          [](const ReplaceStates& c) { return "ReplaceStates " + c.dialogue + " " + states_of(c.states); },
          [](const ReplaceSay& c) { return "ReplaceSay " + c.dialogue + " " + c.label + " " + text_of(c.text); },
          [](const AddTransTrigger& c) {
            std::string r = "AddTransTrigger " + c.dialogue + " " + names(c.labels) + " " + quoted(c.trigger);
            // An empty filter is left out completely, whereas transitions 0 and 2 give " DO
            // [0,2]".
            if (!c.only.empty()) r += " DO " + numbers(c.only);
            if (c.if_pattern) r += " IF " + quoted(*c.if_pattern);
            if (c.unless_pattern) r += " UNLESS " + quoted(*c.unless_pattern);
            return r;
          },
          [](const ReplaceStateTrigger& c) {
            return "ReplaceStateTrigger " + c.dialogue + " " + names(c.labels) + " " + quoted(c.trigger);
          },
          [](const AddStateTrigger& c) {
            return "AddStateTrigger " + c.dialogue + " " + names(c.labels) + " " + quoted(c.trigger);
          },
          [](const SetWeight& c) { return util::format("SetWeight %s %s #%d", c.dialogue.c_str(), c.label.c_str(), c.weight); },
          [](const Chain2& c) {
            const Chain2Spec& s = c.form;
            // Each text is a speaker paired with a string, giving for instance "Chain2 A:1 B:#5
            // C:#6 -> D:2", where the last pair is the exit dialogue and label.
            return "Chain2 " + s.dialogue + ":" + s.label + " " +
                   joined(s.texts,
                          [](const std::pair<std::string, dlg::TlkString>& p) {
                            return p.first + ":" + text_of(p.second);
                          },
                          " ") +
                   " -> " + s.exit_dialogue + ":" + s.exit_label;
          },
          [](const ReplaceActionText& c) {
            return "ReplaceActionText " + c.dialogue + " " + quoted(c.pattern) + " " + quoted(c.replacement);
          },
          [](const ReplaceTriggerText& c) {
            return "ReplaceTriggerText " + c.dialogue + " " + quoted(c.pattern) + " " + quoted(c.replacement);
          },
          [](const Chain& c) {
            // The optional weight and entry trigger come before the dialogue and label, each with
            // its own trailing space. The later optional parts carry a leading space instead, so
            // leaving out any of them does not leave a double space.
            const ChainSpec& s = c.form;
            std::string r = "Chain ";
            if (s.weight) r += util::format("WEIGHT #%d ", *s.weight);
            if (s.entry_trigger) r += "IF " + quoted(*s.entry_trigger) + " ";
            r += s.dialogue + ":" + s.label;
            if (s.interject_global) r += " global " + *s.interject_global;
            // Plain chains are kind 0 and interjections kind 1; only the
            // numbered interjections say theirs.
            if (s.kind != (s.interject_global ? 1 : 0)) r += util::format(" kind %d", s.kind);
            if (s.safe) r += " SAFE";
            // Texts stand in square brackets and the ending transitions in braces, so both lists
            // stay visible when empty: "[] {}".
            r += " [" + joined(s.texts, chain_text_of, " ") + "] " + transitions_of(s.ending);
            return r;
          },
          [](const AddTransAction& c) {
            // The transition numbers are printed even when there are none, as [], unlike the
            // filter in AddTransTrigger, which disappears when empty.
            std::string r = "AddTransAction " + c.dialogue + " " + names(c.labels) + " " + numbers(c.transitions) +
                            " " + quoted(c.action);
            if (c.unless_pattern) r += " UNLESS " + quoted(*c.unless_pattern);
            return r;
          },
          [](const ReplaceTransAction& c) {
            return "ReplaceTransAction " + c.dialogue + " " + names(c.labels) + " " + numbers(c.transitions) + " " +
                   quoted(c.pattern) + " " + quoted(c.replacement);
          },
          [](const AlterTrans& c) {
            // The changes keep their stored order and are separated by semicolons inside braces,
            // each one rendered by change_of.
            return "AlterTrans " + c.dialogue + " " + names(c.labels) + " " + numbers(c.transitions) + " {" +
                   joined(c.changes, change_of, "; ") + "}";
          },
          [](const ReplaceActionTextRegexp& c) {
            return "ReplaceActionTextRegexp " + quoted(c.name_pattern) + " " + quoted(c.pattern) + " " +
                   quoted(c.replacement);
          },
      },
      a);
}

// Writes one action after another with a newline between them and none at the end. No actions give
// an empty string.
std::string text_of(const std::vector<DAction>& actions) {
  return joined(actions, [](const DAction& a) { return text_of(a); }, "\n");
}

namespace {

// Picks the text_of overload from the element type, so the same helper serves patches, actions and
// copy conditions. It is also the step through which nested bodies recurse.
template <class T>
std::string list_of(const std::vector<T>& v) {
  return "[" + joined(v, [](const T& x) { return text_of(x); }, "; ") + "]";
}

// An operand the base language wrote as one word: the word; any other
// value in its text form.
std::string word_of(const Value& v) {
  // The word is returned bare, in the spelling single_word gives, while integer_text below
  // rewrites it through an integer.
  if (auto w = single_word(v)) return *w;
  return text_of(v);
}

// An array element is written as $name(k1 k2), the same shape that a Value element gets, so
// reading and assigning one element look alike. EVAL is put in front of either form.
std::string target_text(const Target& t) {
  std::string r = t.eval ? "EVAL " : "";
  if (!t.is_element) return r + t.name;
  return r + "$" + t.name + "(" + joined(t.keys, [](const Value& k) { return text_of(k); }, " ") + ")";
}

std::string set_text(const SetVar& x) {
  // Without a value the operator's name goes before the target, and the value must not be
  // dereferenced. With one, target x, PlusEquals and 1 give "x += 1".
  if (!x.value) return std::string(dlexer::kind_name(x.op)) + " " + target_text(x.target);
  return target_text(x.target) + (x.op == dlexer::Kind::PlusEquals ? " += " : " = ") + text_of(*x.value);
}

// Brings its own leading space and returns nothing for an empty list, so callers can chain calls
// without checking. A binding a with value 1 and a binding b without one give " INT_VAR a=1,b".
std::string bindings(const char* what, const std::vector<Binding>& v) {
  if (v.empty()) return "";
  return std::string(" ") + what + " " + joined(v, [](const Binding& b) {
    return b.value ? b.name + "=" + text_of(*b.value) : b.name;
  }, ",");
}

// Works like bindings, but the part after = is a plain name: r taken from q gives "r=q", and r
// alone gives "r".
std::string returns(const char* what, const std::vector<Returned>& v) {
  if (v.empty()) return "";
  return std::string(" ") + what + " " + joined(v, [](const Returned& r) {
    return r.from ? r.name + "=" + *r.from : r.name;
  }, ",");
}

// Each option ends with a space, so the result can be put straight before a pattern and adds
// nothing when both flags are off.
std::string options(bool case_insensitive, bool exact_match) {
  return std::string(case_insensitive ? "CASE_INSENSITIVE " : "") + (exact_match ? "EXACT_MATCH " : "");
}

// Shared by the patch loop and the action loop; Item decides which text_of prints the body.
// Several assignments in the first or last part are joined with commas, as in "FOR (i = 0,j = 1;
// ...".
template <class Item>
std::string loop_text(const char* name, const ForLoop<Item>& x) {
  auto sets = [](const std::vector<SetVar>& v) { return joined(v, set_text, ","); };
  return std::string(name) + " (" + sets(x.init) + "; " + text_of(x.condition) + "; " + sets(x.step) +
         ") " + list_of(x.body);
}

}  // namespace

namespace {
// Defines the helper declared near the top; both blocks belong to the same unnamed namespace of
// this source file. Spellings that parse to the same integer print alike.
std::string integer_text(const tp2parser::Value& v) {
  if (auto w = single_word(v))
    if (auto n = util::int_of_text(*w)) return std::to_string(*n);
  // Reached in two cases: the value isn't one word, or it is one but not an integer. The second
  // case gives the value's normal text form, not the bare word that word_of would return.
  return text_of(v);
}
}  // namespace

// Prints an expression as parsed, without computing anything. An integer shows its stored text
// rather than its number, so different spellings of one number stay different. Operands are
// printed recursively through pointers that must be set.
std::string text_of(const Value& v) {
  using dlexer::Kind;
  // The cast at the end of the call hands std::visit the variant itself rather than the Value type
  // around it. The Patch and Tp2Action overloads do the same.
  return std::visit(
      Over{
          [](const Int& x) { return x.text; },
          [](const Str& x) { return quoted(x.text); },
          [](const Var& x) { return x.name; },
          [](const Tra& x) { return util::format("@%d", x.n); },
          [](const tp2parser::Strref& x) { return util::format("#%d", x.n); },
          [](const TraAt& x) { return "(AT " + text_of(*x.index) + ")"; },
          [](const Unary& x) {
            // NOT gets no parentheses of its own, unlike the other unary operators; a binary
            // operand still brings its own pair.
            if (x.op == Kind::Not) return "NOT " + text_of(*x.a);
            return "(" + std::string(dlexer::kind_name(x.op)) + " " + text_of(*x.a) + ")";
          },
          [](const Binary& x) {
            // The parentheses are written for each binary node, so the grouping chosen by the
            // parser can be read from the text, whatever the precedence of the operators.
            return "(" + text_of(*x.a) + " " + dlexer::kind_name(x.op) + " " + text_of(*x.b) + ")";
          },
          [](const Cond& x) { return "(" + text_of(*x.c) + " ? " + text_of(*x.a) + " : " + text_of(*x.b) + ")"; },
          [](const Call& x) {
            // The base predicates in their older, shorter form.
            switch (x.name) {
              // The at() calls check the argument count: a call with too few arguments throws
              // std::out_of_range instead of reading past the end.
              case Kind::FileExists: return "exists " + word_of(x.args.at(0));
              case Kind::FileExistsInGame: return "in-game " + word_of(x.args.at(0));
              case Kind::FileSize:
                // Prints the number n of the second argument, not its text. That argument must
                // hold an Int, as std::get throws std::bad_variant_access for any other
                // alternative. File a.bin and 120 give "size a.bin 120".
                return util::format("size %s %lld", word_of(x.args.at(0)).c_str(), std::get<Int>(x.args.at(1)).n);
              case Kind::FileContains: return "contains " + word_of(x.args.at(0)) + " " + quoted(word_of(x.args.at(1)));
              default:
                // Any other call is written as its name with space-separated arguments in
                // parentheses.
                return std::string(dlexer::kind_name(x.name)) + "(" +
                       joined(x.args, [](const Value& a) { return text_of(a); }, " ") + ")";
            }
          },
          [](const Elem& x) {
            return "$" + x.array + "(" + joined(x.keys, [](const Value& k) { return text_of(k); }, " ") + ")";
          },
      },
      static_cast<const ValueVariant&>(v));
}

// The keyword, then the words, the values, AFTER and EQUIP as kept.
std::string unsupported_text(const Unsupported& x) {
  std::string s = std::string("Unsupported ") + dlexer::kind_name(x.keyword);
  // Words are put between tildes and values use their own form, so a word a reads ~a~ and a
  // variable a reads just a.
  for (const std::string& w : x.words) s += " " + quoted(w);
  for (const Value& v : x.values) s += " " + text_of(v);
  if (!x.after.empty()) s += " AFTER " + quoted(x.after);
  if (x.equip) s += " EQUIP";
  return s;
}

// Operands come in three forms. word_of gives a bare word, integer_text gives a parsed integer for
// byte counts and their offsets, and text_of keeps the mark of the value's kind, such as tildes
// around a string. Moving a patch from one to another changes its expected text. CallFunction,
// CallMacro and DefineAssoc are wrapped in a Tp2Action and printed by that overload, so both kinds
// of list spell them alike.
std::string text_of(const Patch& p) {
  using dlexer::Kind;
  return std::visit(
      Over{
          [](const Say& x) { return "SAY " + word_of(x.offset) + " " + text_of(x.text); },
          [](const ReplaceWithStrref& x) { return "REPLACE " + quoted(x.pattern) + " " + text_of(x.text); },
          [](const ReplaceTextually& x) {
            return "REPLACE_TEXTUALLY " + options(x.case_insensitive, x.exact_match) + quoted(x.pattern) + " " +
                   quoted(x.replacement);
          },
          [](const ReplaceBcsBlock& x) { return "REPLACE_BCS_BLOCK " + x.old_file + " " + x.new_file; },
          [](const WriteByte& x) { return "WRITE_BYTE " + word_of(x.offset) + " " + word_of(x.value); },
          [](const WriteShort& x) { return "WRITE_SHORT " + word_of(x.offset) + " " + word_of(x.value); },
          [](const WriteLong& x) { return "WRITE_LONG " + word_of(x.offset) + " " + word_of(x.value); },
          [](const WriteAscii& x) {
            // The evaluate flag selects the keyword, and the length is added only when present:
            // offset 8, text abc and length 4 give "WRITE_ASCII 8 abc length 4".
            return std::string(x.evaluate ? "WRITE_EVALUATED_ASCII " : "WRITE_ASCII ") + word_of(x.offset) + " " +
                   x.text + (x.length ? " length " + text_of(*x.length) : "");
          },
          [](const InsertBytes& x) { return "INSERT_BYTES " + integer_text(x.offset) + " " + integer_text(x.count); },
          [](const DeleteBytes& x) { return "DELETE_BYTES " + integer_text(x.offset) + " " + integer_text(x.count); },
          [](const SetVar& x) { return "SET " + set_text(x); },
          [](const SprintVar& x) {
            // The same type also occurs among actions, where it prints as OuterSprint or
            // OuterTextSprint, so the keyword shows at which level it stands. SetVar does the same
            // with SET and OuterSet.
            return std::string(x.text_only ? "TEXT_SPRINT " : "SPRINT ") + target_text(x.target) + " " + text_of(x.text);
          },
          [](const PatchIf& x) {
            // Both branches are printed even when empty, so a condition without an else ends in
            // "else []".
            return "PATCH_IF " + text_of(x.condition) + " then " + list_of(x.then_patches) + " else " +
                   list_of(x.else_patches);
          },
          [](const ForLoop<Patch>& x) { return loop_text("FOR", x); },
          [](const WhileLoop<Patch>& x) { return "WHILE " + text_of(x.condition) + " " + list_of(x.body); },
          [](const ForEach<Patch>& x) {
            return "PATCH_FOR_EACH " + x.var + " IN " + joined(x.values, [](const Value& v) { return text_of(v); }, ",") +
                   " " + list_of(x.body);
          },
          [](const ReadInt& x) { return util::format("READ_%d ", x.size) + text_of(x.offset) + " " + target_text(x.target); },
          [](const ReadAscii& x) {
            return "READ_ASCII " + text_of(x.offset) + " " + target_text(x.target) +
                   (x.length ? " length " + text_of(*x.length) : "");
          },
          [](const CountRegexp& x) {
            // With only the first flag set, pattern a and target n, this reads
            // "COUNT_REGEXP_INSTANCES CASE_INSENSITIVE ~a~ n".
            return "COUNT_REGEXP_INSTANCES " + options(x.case_insensitive, x.exact_match) + quoted(x.pattern) + " " +
                   target_text(x.target);
          },
          [](const EvaluateBuffer&) { return std::string("EVALUATE_BUFFER"); },
          [](const PatchPrint& x) { return std::string(dlexer::kind_name(x.kind)) + " " + text_of(x.text); },
          [](const PatchFail& x) { return "PATCH_FAIL " + text_of(x.text); },
          [](const DecompileAndPatch& x) { return "DECOMPILE_AND_PATCH " + list_of(x.patches); },
          [](const Convert& x) { return std::string(dlexer::kind_name(x.kind)); },
          [](const Set2da& x) {
            // Row, column and required come in the same order as in READ_2DA_ENTRY below. The last
            // operand differs: a value to store here, a target to fill there, hence text_of in one
            // and target_text in the other.
            return "SET_2DA_ENTRY " + text_of(x.row) + " " + text_of(x.column) + " " + text_of(x.required) + " " +
                   text_of(x.value);
          },
          [](const Read2da& x) {
            return "READ_2DA_ENTRY " + text_of(x.row) + " " + text_of(x.column) + " " + text_of(x.required) + " " +
                   target_text(x.target);
          },
          [](const Count2daRows& x) { return "COUNT_2DA_ROWS " + text_of(x.required) + " " + target_text(x.target); },
          [](const Count2daCols& x) { return "COUNT_2DA_COLS " + target_text(x.target); },
          [](const InnerAction& x) { return "INNER_ACTION " + list_of(x.actions); },
          [](const PatchSave& x) {
            // Among actions the same type prints as PatchSave; the INNER_ prefix marks that it was
            // found in a patch list.
            return "INNER_PATCH_SAVE " + target_text(x.target) + " " + quoted(x.text) + " " + list_of(x.patches);
          },
          [](const ReplaceEvaluate& x) {
            // The patches stand between the pattern and the replacement, in brackets, so the two
            // quoted texts don't run together.
            return "REPLACE_EVALUATE " + options(x.case_insensitive, x.exact_match) + quoted(x.pattern) + " " +
                   list_of(x.patches) + " " + quoted(x.replacement);
          },
          [](const Read2daNow& x) { return "READ_2DA_ENTRIES_NOW " + x.array + " " + text_of(x.required); },
          [](const Read2daFormer& x) {
            return "READ_2DA_ENTRY_FORMER " + x.array + " " + text_of(x.row) + " " + text_of(x.column) + " " +
                   target_text(x.target);
          },
          [](const Set2daLater& x) {
            return "SET_2DA_ENTRY_LATER " + x.array + " " + text_of(x.row) + " " + text_of(x.column) + " " +
                   text_of(x.value);
          },
          [](const Set2daNow& x) { return "SET_2DA_ENTRIES_NOW " + x.array + " " + text_of(x.required); },
          [](const PrettyPrint2da&) { return std::string("PRETTY_PRINT_2DA"); },
          [](const IdsLookup& x) {
            return "LOOKUP_IDS_SYMBOL_OF_INT " + target_text(x.target) + " " + x.table + " " + text_of(x.value);
          },
          [](const SayEvaluated& x) { return "SAY_EVALUATED " + text_of(x.offset) + " " + quoted(x.text); },
          [](const ToCase& x) { return std::string(x.upper ? "TO_UPPER " : "TO_LOWER ") + x.name; },
          [](const CallFunction& x) { return text_of(Tp2Action(x)); },
          [](const CallMacro& x) { return text_of(Tp2Action(x)); },
          [](const DefineAssoc& x) { return text_of(Tp2Action(x)); },
          [](const Unsupported& x) { return unsupported_text(x); },
      },
      static_cast<const PatchVariant&>(p));
}

// Conditions are printed by list_of after the patches of a copy, or after the text or cells of an
// append.
std::string text_of(const CopyCondition& c) {
  return std::visit(Over{
                        [](const IfMatches& x) { return "IF " + quoted(x.pattern); },
                        [](const Unless& x) { return "UNLESS " + quoted(x.pattern); },
                        [](const IfSizeIs& x) { return util::format("IF_SIZE_IS %lld", x.size); },
                    },
                    c);
}

// Most actions print a name in mixed case while patches use capitals with underscores, which keeps
// the two levels apart in nested output. The recursion ends at actions and patches without nested
// lists.
std::string text_of(const Tp2Action& a) {
  return std::visit(
      Over{
          [](const Copy& x) {
            // These two flags are printed whether true or false, with util::b giving the text for
            // %s. The other flags of a copy appear only when set, so a plain copy stays short.
            std::string r = util::format("Copy existing=%s regexp=%s ", util::b(x.existing), util::b(x.use_regexp));
            if (x.no_backup) r += "no-backup ";
            if (x.glob) r += "glob ";
            // Each pair is written as source->destination, in stored order.
            r += "[" + joined(x.files, [](const std::pair<std::string, std::string>& f) { return f.first + "->" + f.second; }, ",") + "] ";
            r += list_of(x.patches) + " " + list_of(x.conditions);
            if (x.if_exists) r += " if-exists";
            if (x.only_if_changed) r += " only-if-changed";
            return r;
          },
          [](const Compile& x) {
            // The "using" part is written even without any tra files, as "using []"; the two
            // script extensions below leave it out in that case.
            return std::string("Compile ") + (x.evaluate ? "evaluate " : "") + names(x.d_files) + " using " + names(x.tra_files);
          },
          [](const Mkdir& x) { return "Mkdir " + names(x.directories); },
          [](const RequireFile& x) { return "RequireFile " + x.file + " " + text_of(x.message); },
          [](const ForbidFile& x) { return "ForbidFile " + x.file + " " + text_of(x.message); },
          [](const AppendText& x) { return "AppendText " + x.file + " " + quoted(x.text) + " " + list_of(x.conditions); },
          [](const AppendCol& x) { return "AppendCol " + x.file + " " + names(x.cells) + " " + list_of(x.conditions); },
          [](const SetColumn& x) { return util::format("SetColumn %s %s %lld", x.file.c_str(), names(x.cells).c_str(), x.column); },
          [](const ExtendScriptTop& x) {
            return util::format("ExtendScriptTop regexp=%s ", util::b(x.use_regexp)) + x.target + " " + x.source + " " +
                   list_of(x.patches) + (x.tra_files.empty() ? "" : " using " + names(x.tra_files));
          },
          [](const ExtendScriptBottom& x) {
            return util::format("ExtendScriptBottom regexp=%s ", util::b(x.use_regexp)) + x.target + " " + x.source + " " +
                   list_of(x.patches) + (x.tra_files.empty() ? "" : " using " + names(x.tra_files));
          },
          [](const AtExit& x) { return "AtExit " + quoted(x.command); },
          [](const AtInteractiveExit& x) { return "AtInteractiveExit " + quoted(x.command); },
          [](const AtUninstall& x) { return "AtUninstall " + quoted(x.command); },
          [](const AtInteractiveUninstall& x) { return "AtInteractiveUninstall " + quoted(x.command); },
          [](const AddKit& x) {
            // The kit is dereferenced without a check, so an AddKit action must hold one before it
            // is printed.
            const KitSpec& k = *x.kit;
            // Eleven fields share one bracket without labels and are told apart by position alone.
            // An empty field still takes its place between two commas, so a value stored in the
            // wrong field shows up as a shift.
            return "AddKit " + names({k.kit_name, k.clasweap, k.weapprof, k.abclasrq, k.abclsmod, k.abdcdsrq, k.abdcscrq,
                                      k.dualclas, k.alignmnt, k.ability_file, k.extra_tables}) +
                   " " + text_of(k.lower_text) + " " + text_of(k.mixed_text) + " " + text_of(k.help_text) + " " +
                   k.kitlist_value + " " + names(k.stweap_cells) + " " + k.abbreviation;
          },
          [](const AddMusic& x) { return "AddMusic " + x.name + " " + x.file; },
          [](const StringSet& x) { return "StringSet " + x.target + " " + text_of(x.text); },
          [](const Fail& x) { return "Fail " + text_of(x.message); },
          [](const Print& x) { return "Print " + text_of(x.message); },
          [](const ActionIf& x) {
            return "ActionIf " + text_of(x.condition) + " then " + list_of(x.then_actions) + " else " + list_of(x.else_actions);
          },
          [](const Uninstall& x) { return util::format("Uninstall %s %lld", x.tp2_file.c_str(), x.component); },
          [](const SetVar& x) { return "OuterSet " + set_text(x); },
          [](const SprintVar& x) {
            return std::string(x.text_only ? "OuterTextSprint " : "OuterSprint ") + target_text(x.target) + " " + text_of(x.text);
          },
          [](const DefineArray& x) { return "DefineArray " + x.name + " " + names(x.values); },
          [](const ForLoop<Tp2Action>& x) { return loop_text("OuterFor", x); },
          [](const WhileLoop<Tp2Action>& x) { return "OuterWhile " + text_of(x.condition) + " " + list_of(x.body); },
          [](const ForEach<Tp2Action>& x) {
            return "ForEach " + x.var + " IN " + joined(x.values, [](const Value& v) { return text_of(v); }, ",") + " " +
                   list_of(x.body);
          },
          [](const Match& x) {
            // Arms are printed in stored order, each as its values in brackets followed by its
            // actions. The default list is added even when empty: one arm for 1 and 2 without
            // actions gives "Match x [1,2] [] default []".
            std::string r = "Match " + text_of(x.value);
            for (const MatchArm& arm : x.arms)
              r += " [" + joined(arm.values, [](const Value& v) { return text_of(v); }, ",") + "] " + list_of(arm.actions);
            return r + " default " + list_of(x.default_actions);
          },
          [](const ReadLine& x) { return "ReadLine " + x.name; },
          [](const DefineFunction& x) {
            // The patch flag chooses both the keyword and which body is shown: patches for a patch
            // function, actions otherwise. The list that isn't chosen doesn't appear in the text.
            // Empty variable and return lists vanish with their keywords, while an empty body
            // stays as [].
            return std::string(x.patch ? "DefinePatchFunction " : "DefineActionFunction ") + x.name +
                   bindings("INT_VAR", x.int_vars) + bindings("STR_VAR", x.str_vars) +
                   (x.rets.empty() ? "" : " RET " + names(x.rets)) + (x.ret_arrays.empty() ? "" : " RET_ARRAY " + names(x.ret_arrays)) +
                   " " + (x.patch ? list_of(x.patches) : list_of(x.actions));
          },
          [](const DefineMacro& x) {
            // The body is chosen by the patch flag in the same way as for a function.
            return std::string(x.patch ? "DefinePatchMacro " : "DefineActionMacro ") + x.name + " " +
                   (x.patch ? list_of(x.patches) : list_of(x.actions));
          },
          [](const CallFunction& x) {
            // A patch call of f with a set to 1 and r returned from q gives "LPF f INT_VAR a=1 RET
            // r=q". The helpers supply the spaces, so a call without arguments is just "LPF f".
            return std::string(x.patch ? "LPF " : "LAF ") + x.name + bindings("INT_VAR", x.int_vars) +
                   bindings("STR_VAR", x.str_vars) + returns("RET", x.rets) + returns("RET_ARRAY", x.ret_arrays);
          },
          [](const CallMacro& x) { return std::string(x.patch ? "LPM " : "LAM ") + x.name; },
          [](const Include& x) { return "Include " + names(x.files); },
          [](const LoadTra& x) { return "LoadTra " + names(x.files); },
          [](const WithTra& x) { return "WithTra " + names(x.files) + " " + list_of(x.actions); },
          [](const AddJournal& x) {
            // The title is dereferenced only when present and carries its own trailing space. The
            // texts are separated by commas without brackets.
            return std::string("AddJournal ") + (x.existing ? "existing " : "") +
                   (x.title ? "title " + text_of(*x.title) + " " : "") +
                   joined(x.texts, [](const dlg::TlkString& t) { return text_of(t); }, ",") + " using " + names(x.tra_files);
          },
          [](const StringSetEvaluate& x) { return "StringSetEvaluate " + text_of(x.target) + " " + text_of(x.text); },
          [](const NoOp& x) { return std::string("NoOp ") + dlexer::kind_name(x.kind); },
          [](const PatchSave& x) { return "PatchSave " + target_text(x.target) + " " + quoted(x.text) + " " + list_of(x.patches); },
          [](const OuterPatch& x) { return "OuterPatch " + quoted(x.text) + " " + list_of(x.patches); },
          [](const DefineAssoc& x) {
            // Keys of one entry are joined by commas and entries by spaces, so keys 1 and 2 with
            // the value x, then key 3 with y, read "1,2=>x 3=>y" when both values are variables.
            return "DefineAssoc " + x.name + " " + joined(x.entries, [](const AssocEntry& e) {
              return joined(e.keys, [](const Value& k) { return text_of(k); }, ",") + "=>" + text_of(e.value);
            }, " ");
          },
          [](const PhpEach& x) { return "PhpEach " + x.array + " " + x.key + "=>" + x.value + " " + list_of(x.actions); },
          [](const ClearArray& x) { return "ClearArray " + x.name; },
          [](const ToCase& x) { return std::string(x.upper ? "ToUpper " : "ToLower ") + x.name; },
          [](const BashFor& x) { return "BashFor " + quoted(x.directory) + " " + quoted(x.pattern) + " " + list_of(x.actions); },
          [](const PatchPrint& x) { return std::string(dlexer::kind_name(x.kind)) + " " + text_of(x.text); },
          [](const Inline& x) { return "Inline " + x.name + " " + quoted(x.text); },
          [](const Unsupported& x) { return unsupported_text(x); },
      },
      static_cast<const Tp2ActionVariant&>(a));
}

}  // namespace tavik::testing
