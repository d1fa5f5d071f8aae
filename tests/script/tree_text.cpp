#include "tree_text.h"

#include <type_traits>

#include "foundation/text.h"

namespace tavik::testing {

using namespace dparser;
using namespace tp2parser;

namespace {

template <class... F>
struct Over : F... {
  using F::operator()...;
};
template <class... F>
Over(F...) -> Over<F...>;

std::string quoted(const std::string& s) { return "~" + s + "~"; }

template <class T, class F>
std::string joined(const std::vector<T>& v, F f, const char* sep) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + f(v[i]);
  return r;
}

std::string names(const std::vector<std::string>& v) {
  return "[" + joined(v, [](const std::string& s) { return s; }, ",") + "]";
}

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

std::string states_of(const std::vector<dlg::DialogueState>& v) {
  return "{" + joined(v, [](const dlg::DialogueState& s) { return text_of(s); }, " ") + "}";
}

std::string transitions_of(const std::vector<dlg::Transition>& v) {
  return "{" + joined(v, [](const dlg::Transition& t) { return text_of(t); }, "; ") + "}";
}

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

std::string optional_text(const std::optional<std::string>& t) { return t ? quoted(*t) : "none"; }

std::string change_of(const Change& c) {
  return std::visit(Over{
                        [](const ChangeTrigger& x) { return "TRIGGER " + optional_text(x.text); },
                        [](const ChangeAction& x) { return "ACTION " + optional_text(x.text); },
                        [](const ChangeReply& x) { return "REPLY " + (x.text ? text_of(*x.text) : "none"); },
                        [](const ChangeJournal& x) {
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

std::string text_of(const dlg::TlkString& s) {
  return std::visit(Over{
                        [](const dlg::Strref& r) { return util::format("#%d", r.n); },
                        [](const dlg::TraRef& r) { return util::format("@%d", r.n); },
                        [](const dlg::InlineText& t) {
                          const dlg::LocalString& l = t.get();
                          std::string r = quoted(l.male_text);
                          if (!l.male_sound.empty()) r += "[" + l.male_sound + "]";
                          if (l.female_text != l.male_text || l.female_sound != l.male_sound) {
                            r += "/" + quoted(l.female_text);
                            if (!l.female_sound.empty()) r += "[" + l.female_sound + "]";
                          }
                          return r;
                        },
                    },
                    s);
}

std::string text_of(const dlg::Transition& t) {
  std::string r = "IF";
  if (t.trigger) r += " " + quoted(*t.trigger);
  if (t.reply_text) r += " REPLY " + text_of(*t.reply_text);
  if (t.action) r += " DO " + quoted(*t.action);
  if (t.journal_text) r += " JOURNAL " + text_of(*t.journal_text);
  if (t.flags) r += util::format(" FLAGS %d", t.flags);
  return r + " " + target_of(t.next);
}

std::string text_of(const dlg::DialogueState& s) {
  std::string r = s.label;
  if (!s.trigger.empty()) r += "[trigger " + quoted(s.trigger) + "]";
  if (s.weight) r += util::format("[weight %d]", *s.weight);
  return r + " SAY " + text_of(s.say_text) + " " + transitions_of(s.transitions);
}

std::string text_of(const DAction& a) {
  return std::visit(
      Over{
          [](const Create& c) {
            return util::format("Create %s flags=%d ", c.dialogue.name.c_str(), c.dialogue.flags) +
                   states_of(c.dialogue.states);
          },
          [](const AppendStates& c) {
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
            r += " [" + joined(s.texts, chain_text_of, " ") + "] " + transitions_of(s.ending);
            return r;
          },
          [](const AddTransAction& c) {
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

std::string text_of(const std::vector<DAction>& actions) {
  return joined(actions, [](const DAction& a) { return text_of(a); }, "\n");
}

std::string text_of(const Patch& p) {
  return std::visit(
      Over{
          [](const Say& x) { return "SAY " + x.offset + " " + text_of(x.text); },
          [](const ReplaceWithStrref& x) { return "REPLACE " + quoted(x.pattern) + " " + text_of(x.text); },
          [](const ReplaceTextually& x) { return "REPLACE_TEXTUALLY " + quoted(x.pattern) + " " + quoted(x.replacement); },
          [](const ReplaceBcsBlock& x) { return "REPLACE_BCS_BLOCK " + x.old_file + " " + x.new_file; },
          [](const WriteByte& x) { return "WRITE_BYTE " + x.offset + " " + x.value; },
          [](const WriteShort& x) { return "WRITE_SHORT " + x.offset + " " + x.value; },
          [](const WriteLong& x) { return "WRITE_LONG " + x.offset + " " + x.value; },
          [](const WriteAscii& x) { return "WRITE_ASCII " + x.offset + " " + x.text; },
          [](const InsertBytes& x) { return util::format("INSERT_BYTES %lld %lld", x.offset, x.count); },
          [](const DeleteBytes& x) { return util::format("DELETE_BYTES %lld %lld", x.offset, x.count); },
      },
      p);
}

std::string text_of(const CopyCondition& c) {
  return std::visit(Over{
                        [](const IfMatches& x) { return "IF " + quoted(x.pattern); },
                        [](const Unless& x) { return "UNLESS " + quoted(x.pattern); },
                        [](const IfSizeIs& x) { return util::format("IF_SIZE_IS %lld", x.size); },
                    },
                    c);
}

std::string text_of(const Predicate& p) {
  return std::visit(Over{
                        [](const Box<And>& x) { return "(" + text_of(x->a) + " AND " + text_of(x->b) + ")"; },
                        [](const Box<Or>& x) { return "(" + text_of(x->a) + " OR " + text_of(x->b) + ")"; },
                        [](const Box<Not>& x) { return "NOT " + text_of(x->a); },
                        [](const FileExists& x) { return "exists " + x.file; },
                        [](const FileExistsInGame& x) { return "in-game " + x.file; },
                        [](const FileSize& x) { return util::format("size %s %lld", x.file.c_str(), x.size); },
                        [](const FileContains& x) { return "contains " + x.file + " " + quoted(x.pattern); },
                    },
                    p);
}

namespace {

template <class T>
std::string list_of(const std::vector<T>& v) {
  return "[" + joined(v, [](const T& x) { return text_of(x); }, "; ") + "]";
}

}  // namespace

std::string text_of(const Tp2Action& a) {
  return std::visit(
      Over{
          [](const Copy& x) {
            std::string r = util::format("Copy existing=%s regexp=%s ", util::b(x.existing), util::b(x.use_regexp));
            r += "[" + joined(x.files, [](const std::pair<std::string, std::string>& f) { return f.first + "->" + f.second; }, ",") + "] ";
            return r + list_of(x.patches) + " " + list_of(x.conditions);
          },
          [](const Compile& x) { return "Compile " + names(x.d_files) + " using " + names(x.tra_files); },
          [](const Mkdir& x) { return "Mkdir " + names(x.directories); },
          [](const RequireFile& x) { return "RequireFile " + x.file + " " + text_of(x.message); },
          [](const ForbidFile& x) { return "ForbidFile " + x.file + " " + text_of(x.message); },
          [](const AppendText& x) { return "AppendText " + x.file + " " + quoted(x.text) + " " + list_of(x.conditions); },
          [](const AppendCol& x) { return "AppendCol " + x.file + " " + names(x.cells) + " " + list_of(x.conditions); },
          [](const SetColumn& x) { return util::format("SetColumn %s %s %lld", x.file.c_str(), names(x.cells).c_str(), x.column); },
          [](const ExtendScriptTop& x) {
            return util::format("ExtendScriptTop regexp=%s ", util::b(x.use_regexp)) + x.target + " " + x.source + " " + list_of(x.patches);
          },
          [](const ExtendScriptBottom& x) {
            return util::format("ExtendScriptBottom regexp=%s ", util::b(x.use_regexp)) + x.target + " " + x.source + " " + list_of(x.patches);
          },
          [](const AtExit& x) { return "AtExit " + quoted(x.command); },
          [](const AtInteractiveExit& x) { return "AtInteractiveExit " + quoted(x.command); },
          [](const AtUninstall& x) { return "AtUninstall " + quoted(x.command); },
          [](const AtInteractiveUninstall& x) { return "AtInteractiveUninstall " + quoted(x.command); },
          [](const AddKit& x) {
            const KitSpec& k = x.kit;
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
            return "ActionIf " + text_of(x.predicate) + " then " + list_of(x.then_actions) + " else " + list_of(x.else_actions);
          },
          [](const Uninstall& x) { return util::format("Uninstall %s %lld", x.tp2_file.c_str(), x.component); },
      },
      static_cast<const Tp2ActionVariant&>(a));
}

}  // namespace tavik::testing
