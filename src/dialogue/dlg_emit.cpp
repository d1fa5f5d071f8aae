// The D and TRA text of a dialogue, as written by decompiling.

#include <cstdio>
#include <string>
#include <unordered_map>

#include "dialogue/dlg.h"
#include "dialogue/dlg_detail.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "resources/load.h"

namespace tavik::dlg {

namespace {

using util::format;

// Shared by every dialogue emitted in a run: a text keeps the number it got
// first, and its TRA line is written only once.
int the_tra_counter = 0;
// Keyed by the full text of a TRA line, male plus any differing female text. A number is handed
// out together with a new entry, so the counter equals the table's size.
std::unordered_map<std::string, int> the_tra_table;

// True when the weights of the states that have one never decrease in state
// order.
bool weights_are_trivial(const Dialogue& d) {
  // Starting at 0 makes a negative weight count as a decrease. Equal weights pass: 0, none, 2, 2
  // is trivial, while 0, 2, 1 is not.
  int running = 0;
  for (const DialogueState& s : d.states) {
    if (!s.weight) continue;
    if (*s.weight < running) return false;
    running = *s.weight;
  }
  return true;
}

// The result starts with a blank so it can be appended straight to the transition line.
// Placeholder targets have no printed form here and throw, so they must be resolved beforehand.
std::string render_target(const Dialogue& d, const TransitionTarget& next) {
  if (std::holds_alternative<Exit>(next)) return " EXIT";
  if (const State* s = std::get_if<State>(&next)) {
    // The names are compared byte for byte, so a reference to this dialogue in another letter case
    // would print as EXTERN instead of GOTO.
    if (s->dialogue == d.name) return format(" GOTO %d", s->state);
    return " EXTERN ~" + s->dialogue + "~ " + std::to_string(s->state);
  }
  if (std::holds_alternative<Symbolic>(next)) throw util::Failure("emit_d : symbolic next");
  if (std::holds_alternative<CopyTrans>(next)) throw util::Failure("emit_d : unresolved COPY_TRANS");
  throw util::Failure("emit_d : unresolved COPY_TRANS_LATE");
}

// One transition line. The journal is rendered before the reply: that order
// decides the TRA numbers.
std::string transition_line(const Dialogue& d, const Transition& t, const Tlk& tlk, const Tlk* ftlk,
                            std::string* tra) {
  const std::string journal = t.journal_text ? render_string(*t.journal_text, tlk, ftlk, tra) : "";
  const std::string reply = t.reply_text ? render_string(*t.reply_text, tlk, ftlk, tra) : "";
  std::string line = "  IF ~";
  // An absent trigger and an empty one both print as ~~. An action differs: absent leaves out DO,
  // while empty prints DO ~~.
  if (t.trigger) line += normalise_for_d(*t.trigger);
  line += "~ THEN";
  if (t.reply_text) line += " REPLY " + reply;
  if (t.action) line += " DO ~" + normalise_for_d(*t.action) + "~";
  // The quest-entry bits read back as the journal kind, so that compiling
  // the text gives the same flag word: SOLVED_JOURNAL sets 256, and
  // UNSOLVED_JOURNAL 64 (a transition with both is solved, FLAGS keeps 64).
  int flags = t.flags;
  // Without a journal text the quest bits stay in FLAGS. For example, flags 320 with a journal
  // gives SOLVED_JOURNAL and FLAGS 64; flags 64 without one gives just FLAGS 64.
  if (t.journal_text) {
    if (flags & solved_journal_bit) {
      line += " SOLVED_JOURNAL " + journal;
      flags &= ~solved_journal_bit;
    } else if (flags & unsolved_journal_bit) {
      line += " UNSOLVED_JOURNAL " + journal;
      flags &= ~unsolved_journal_bit;
    } else {
      line += " JOURNAL " + journal;
    }
  }
  if (flags != 0) line += format(" FLAGS %d", flags);
  line += render_target(d, t.next);
  line += "\n";
  return line;
}

// Appends the block piece by piece, so a failure leaves `out` with a started state that has no
// END. `i` must be a valid index; emit_all checks or generates it.
void emit_state(const Dialogue& d, int i, bool trivial, const Tlk& tlk, const Tlk* ftlk, std::string& out,
                std::string* tra) {
  const Settings& set = settings();
  const DialogueState& s = d.states[static_cast<std::size_t>(i)];
  out += "\nIF ";
  // With trivial weights the order of the states already says the order of the triggers, so WEIGHT
  // is left out for the whole dialogue.
  if (!trivial && !s.trigger.empty() && s.weight) {
    const int w = *s.weight;
    out += format("WEIGHT #%d ", w);
    if (set.emit_comments) {
      std::string later;
      // Lists the later states that have a trigger and a smaller weight. With weights 5, 3, 7 on
      // states 0 to 2, state 0 names state 1, and the other two get no remark.
      for (std::size_t j = static_cast<std::size_t>(i) + 1; j < d.states.size(); ++j) {
        const DialogueState& o = d.states[j];
        if (!o.trigger.empty() && o.weight && *o.weight < w) later += format(" %zu", j);
      }
      if (!later.empty())
        out += "/* Triggers after states #:" + later + " even though they appear after this state */\n";
    }
  }
  out += '~';
  out += normalise_for_d(s.trigger);
  out += "~ THEN BEGIN ";
  out += std::to_string(i);
  // A // comment swallows the rest of its line, so this must stay last on it; the line feed ahead
  // of SAY ends it.
  if (set.emit_from_comments && set.emit_comments) {
    out += " // from:";
    // A source in this dialogue prints as state.transition, such as 4.1; one elsewhere gets its
    // dialogue's name and a colon in front.
    for (const FromRef& f : from_table(d.name, i)) {
      if (f.dialogue == d.name) out += format(" %d.%d", f.state, f.transition);
      else out += " " + f.dialogue + format(":%d.%d", f.state, f.transition);
    }
  }
  // The say text is rendered ahead of the transitions, so a new one takes a lower TRA number than
  // new texts in the replies and journals below it.
  out += "\n  SAY " + render_string(s.say_text, tlk, ftlk, tra) + "\n";
  for (std::size_t j = 0; j < s.transitions.size(); ++j) {
    try {
      // The line is built in full before it is appended, so a failing transition adds nothing to
      // `out`, though its journal and reply may already have added TRA lines.
      out += transition_line(d, s.transitions[j], tlk, ftlk, tra);
    } catch (const util::Failure& f) {
      std::fprintf(util::console(), "ERROR: problem emitting trans %zu: %s\n", j, f.what());
      throw;
    }
  }
  out += "END\n";
}

void emit_all(const Dialogue& d, const std::string& out_name, const Tlk& tlk, const Tlk* ftlk,
              std::string& d_out, std::string* tra_out, std::optional<int> only_state) {
  const Settings& set = settings();
  // Checked before anything is appended. The negative test comes first because the cast would turn
  // -1 into a huge unsigned value.
  if (only_state && (*only_state < 0 || static_cast<std::size_t>(*only_state) >= d.states.size()))
    throw util::Failure(format("%s has no state %d", d.name.c_str(), *only_state));
  if (tra_out && set.emit_comments) *tra_out += "// " + d.name + " translation file\n";
  // Judged over the whole dialogue even when one state is wanted, so that state's block carries
  // the same WEIGHT as in a full listing.
  const bool trivial = weights_are_trivial(d);
  // A single state comes without the BEGIN line, which lets emit_replace_text place it inside a
  // REPLACE block.
  if (!only_state) {
    if (d.flags == 0) d_out += "BEGIN ~" + d.name + "~\n";
    else if (set.emit_comments)
      d_out += "BEGIN ~" + d.name + format("~ %d // non-zero flags may indicate non-pausing dialogue\n", d.flags);
    else d_out += "BEGIN ~" + d.name + format("~ %d\n", d.flags);
    if (set.emit_comments && !trivial) {
      const std::string bar(50, '/');
      d_out += bar + "\n// WARNING: this file contains non-trivial WEIGHTs\n" + bar + "\n";
    }
  }
  const int first = only_state ? *only_state : 0;
  const int end = only_state ? *only_state + 1 : static_cast<int>(d.states.size());
  for (int i = first; i < end; ++i) {
    try {
      emit_state(d, i, trivial, tlk, ftlk, d_out, tra_out);
    } catch (const util::Failure& f) {
      // A failure in a transition has already printed its own line, so the console shows the
      // transition number first and the state number after it.
      std::fprintf(util::console(), "ERROR: problem emitting state %d: %s\n", i, f.what());
      throw;
    }
  }
  if (!only_state) util::log_or_print("[%s] created from [%s.DLG]\n", out_name.c_str(), d.name.c_str());
}

void write_all(std::FILE* f, const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    throw util::Failure("error writing D text");
}

}  // namespace

int tra_counter() { return the_tra_counter; }

// Uses find because operator[] would insert a missing text with number 0 and so keep it from
// getting a real number and a TRA line.
std::optional<int> tra_number(const std::string& text) {
  const auto it = the_tra_table.find(text);
  if (it == the_tra_table.end()) return std::nullopt;
  return it->second;
}

// Both are reset together: with the counter alone at 0, new texts would get numbers that old
// entries still hold.
void clear_tra_table() {
  the_tra_counter = 0;
  the_tra_table.clear();
}

std::string render_string(const TlkString& s, const Tlk& tlk, const Tlk* ftlk, std::string* tra) {
  if (is_local(s)) throw util::Failure("emit_d:ts: lse");
  if (std::holds_alternative<TraRef>(s)) throw util::Failure("emit_d:ts: ts");
  const int n = std::get<Strref>(s).n;
  const Settings& set = settings();
  const std::string male = tlk::render_entry(tlk, n);
  const std::string female = tlk::render_entry_opt(ftlk, n);
  // An empty or identical female text is dropped, leaving the male text to stand alone.
  const bool has_female = !female.empty() && female != male;
  if (!tra) {
    const std::string both = has_female ? male + " " + female : male;
    if (set.emit_comments && set.emit_text) return both + format(" /* #%d */", n);
    if (set.emit_comments) return format("#%d /* ", n) + both + " */";
    if (set.emit_text) return both;
    return format("#%d", n);
  }
  // A string is numbered by what its TRA line holds: the male text, and the
  // female text when it differs. Keyed by the male text alone, a second
  // string of the same male text and another female text would come back
  // with the first one's female text.
  const std::string text = has_female ? male + " " + female : male;
  // Offers the next number, which is stored only if the text is new. With the counter at 7, a new
  // text gets 8; meeting it again returns 8 and the offered 9 is not used.
  const auto [it, added] = the_tra_table.try_emplace(text, the_tra_counter + 1);
  const int k = it->second;
  // The numbers are put in without printf: this runs for every string of
  // every dialogue.
  const std::string number = std::to_string(k);
  if (added) {
    ++the_tra_counter;
    std::string& line = *tra;
    line += '@';
    line += number;
    // Pads numbers below 100 so the equals signs line up: 7 gets two extra blanks, 42 one, and 100
    // or above none.
    if (number.size() < 3) line.append(3 - number.size(), ' ');
    line += " = ";
    // Here the string number becomes the value and the text moves into a comment. Since the line
    // is written once, it holds the number of the first string that had this text.
    if (set.emit_tra_strrefs) {
      line += '#';
      line += std::to_string(n);
      line += " /* ";
    }
    line += text;
    if (set.emit_tra_strrefs) line += " */";
    line += '\n';
  }
  // The comment shows the male text and this use's own string number, so two strings sharing one @
  // number can still be told apart in the D text.
  std::string out = "@" + number;
  if (set.emit_comments) {
    out += " /* ";
    out += male;
    out += " #";
    out += std::to_string(n);
    out += " */";
  }
  return out;
}

// Substituting first means that a ")" or blanks brought in by a variable's value are normalised
// too.
std::string normalise_for_d(std::string_view text) {
  return detail::normalise_after_paren(var::substitute_vars(text), "\n");
}

void emit_d_text(const Dialogue& d, const std::string& out_name, const Tlk& tlk, const Tlk* ftlk,
                 std::string& d_out, std::string* tra_out, std::optional<int> only_state) {
  stats::time("emit D", [&] { emit_all(d, out_name, tlk, ftlk, d_out, tra_out, only_state); });
}

void emit_d(const Dialogue& d, const std::string& out_name, const Tlk& tlk, const Tlk* ftlk,
            util::OutFile& d_out, util::OutFile* tra_out, std::optional<int> only_state) {
  // The text is gathered in memory first. Without a TRA output the null pointer passed on makes
  // render_string put the texts inline.
  std::string d_text, tra_text;
  try {
    emit_d_text(d, out_name, tlk, ftlk, d_text, tra_out ? &tra_text : nullptr, only_state);
  } catch (const util::Failure&) {
    // What was produced before the failure still reaches the files.
    d_out.write(d_text);
    if (tra_out) tra_out->write(tra_text);
    throw;
  }
  d_out.write(d_text);
  if (!only_state) d_out.close();
  if (tra_out) {
    tra_out->write(tra_text);
    tra_out->close();
  }
}

void emit_replace_text(std::string& out, const Dialogue& old_d, const Dialogue& new_d, const Tlk& tlk,
                       const Tlk* ftlk) {
  // States are paired by position, so the counts must match; this is checked before `out` is
  // touched.
  if (old_d.states.size() != new_d.states.size()) throw util::Failure("different number of states");
  out += "REPLACE ~" + old_d.name + "~\n\n";
  // The comparison takes in label and weight as well as texts and transitions, so a change in any
  // of them prints the state. The block comes from `new_d`, whose name decides between GOTO and
  // EXTERN. With no differences, an empty REPLACE block remains.
  for (std::size_t i = 0; i < old_d.states.size(); ++i)
    if (old_d.states[i] != new_d.states[i])
      emit_d_text(new_d, new_d.name, tlk, ftlk, out, nullptr, static_cast<int>(i));
  out += "\nEND\n";
}

void emit_replace(std::FILE* out, const Dialogue& old_d, const Dialogue& new_d, const Tlk& tlk,
                  const Tlk* ftlk) {
  // Gathered first so that the part produced before a failure can still be written.
  std::string text;
  try {
    emit_replace_text(text, old_d, new_d, tlk, ftlk);
  } catch (const util::Failure&) {
    write_all(out, text);
    throw;
  }
  write_all(out, text);
}

namespace {

struct LoadedDialogue {
  // Points into the caller's `inputs`, which must stay unchanged until the writing loop has used
  // it for the header and messages.
  const DlgArgument* input;
  Dialogue dialogue;
  std::string source;
  std::string d_name;
  // Set whenever a TRA file is asked for, which is why the writing loop may dereference it under
  // emit_tra.
  std::optional<std::string> tra_name;
};

}  // namespace

std::vector<Dialogue> decompile_dialogues(load::Game& game, const std::deque<DlgArgument>& inputs,
                                          std::vector<std::string>& d_output_names,
                                          const DecompileOptions& options) {
  // Loading everything before writing also completes the table of incoming references, so the
  // first D file can name sources in dialogues loaded after it.
  std::vector<LoadedDialogue> loaded;
  for (const DlgArgument& in : inputs) {
    const char* base = in.base.c_str();
    try {
      load::Resource res = load::load_resource(game, true, in.base, in.extension);
      Dialogue d;
      try {
        // The directory part is cut off so that the dialogue's name can match the bare names used
        // in transition targets.
        d = load_dlg(util::base_name(in.base), res.bytes);
      } catch (const util::Failure& f) {
        util::log_and_print("ERROR: problem loading [%s]: %s\n", base, f.what());
        throw;
      }
      std::string d_name;
      // Names are used up in input order. With inputs A and B and the one name x.d, A goes to x.d
      // in out_dir and B to B.D there.
      if (!d_output_names.empty()) {
        d_name = d_output_names.front();
        d_output_names.erase(d_output_names.begin());
        if (util::is_implicit_path(d_name)) d_name = options.out_dir + "/" + d_name;
      } else {
        d_name = options.out_dir + "/" + util::base_name(in.base) + ".D";
      }
      // A name without any dot is refused even without a TRA file, as it
      // always was; a dot only in a directory name is refused only when the
      // TRA file is asked for.
      std::optional<std::string> tra_name;
      if (options.emit_tra || d_name.find('.') == std::string::npos)
        tra_name = util::tra_name_of(d_name);
      loaded.push_back({&in, std::move(d), std::move(res.source), std::move(d_name),
                        std::move(tra_name)});
    } catch (const util::Failure& f) {
      util::log_and_print("ERROR: problem handling [%s]: %s\n", base, f.what());
      throw;
    }
  }
  const Settings& emit = settings();
  for (const LoadedDialogue& l : loaded) {
    try {
      util::OutFile d_out = util::prepare_to_write(l.d_name, false);
      // Filled only when a TRA file is wanted; otherwise emit_d gets null.
      std::optional<util::OutFile> tra_out;
      if (options.emit_tra) {
        util::log_and_print("[%s] created as translation file\n", l.tra_name->c_str());
        tra_out.emplace(util::prepare_to_write(*l.tra_name, false));
      }
      // Written straight to the output before emit_d adds its text, which puts these lines above
      // BEGIN. emit_d closes the file, so nothing can be added afterwards.
      if (options.emit_header && emit.emit_comments) {
        d_out.write(format("// creator  : %s (version %s)\n", options.program.c_str(),
                           util::version.c_str()));
        d_out.write(format("// argument : %s.%s\n", l.input->base.c_str(),
                           l.input->extension.c_str()));
        d_out.write(format("// game     : %s\n", game.directory.c_str()));
        d_out.write(format("// source   : %s\n", l.source.c_str()));
        d_out.write(format("// dialog   : %s\n", game.tlk_path.c_str()));
        d_out.write(format("// dialogF  : %s\n\n", game.ftlk_path.c_str()));
      }
      emit_d(l.dialogue, l.d_name, game.tlk, game.ftlk_or_null(), d_out,
             tra_out ? &*tra_out : nullptr, std::nullopt);
    } catch (const util::Failure& f) {
      util::log_and_print("ERROR: problem creating [%s] from [%s]: %s\n", l.d_name.c_str(),
                          l.input->base.c_str(), f.what());
      throw;
    }
  }
  std::vector<Dialogue> dialogues;
  dialogues.reserve(loaded.size());
  // The moves come last because the writing loop above still reads the dialogues.
  for (LoadedDialogue& l : loaded) dialogues.push_back(std::move(l.dialogue));
  return dialogues;
}

}  // namespace tavik::dlg
