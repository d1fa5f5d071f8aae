#pragma once
// The in-memory dialogue, its binary DLG V1.0 form, and its D and TRA text
// forms as written by decompiling.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "resources/tlk.h"

namespace tavik::util {
class OutFile;
}

namespace tavik::load {
struct Game;
}

namespace tavik::dlg {

// ---------------------------------------------------------------------------
// Texts

// Text given inline that is not in the string table yet (male_text,
// male_sound, female_text, female_sound; an empty sound means none). The
// string table's own type, so tlk::find_string takes it as it is.
using LocalString = tlk::LocalString;

// Entry n of the game's string table.
struct Strref {
  std::int32_t n = 0;
  bool operator==(const Strref&) const = default;
};

// Translation reference @n, looked up in the loaded TRA files.
struct TraRef {
  int n = 0;
  bool operator==(const TraRef&) const = default;
};

// An inline text, kept on the heap so that a TlkString stays the size of a
// pointer and a tag: nearly every text is a string number or a TRA
// reference. A value like the LocalString it holds: copies are deep and
// equality compares the texts. A moved-from InlineText reads as four empty
// strings.
class InlineText {
 public:
  InlineText() = default;
  InlineText(LocalString s) : p_(std::make_unique<LocalString>(std::move(s))) {}
  InlineText(const InlineText& o) : p_(o.p_ ? std::make_unique<LocalString>(*o.p_) : nullptr) {}
  InlineText(InlineText&&) noexcept = default;
  InlineText& operator=(const InlineText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<LocalString>(*o.p_) : nullptr;
    return *this;
  }
  InlineText& operator=(InlineText&&) noexcept = default;

  const LocalString& get() const { return p_ ? *p_ : empty(); }
  const LocalString& operator*() const { return get(); }
  const LocalString* operator->() const { return &get(); }
  // The text itself, leaving this one empty.
  LocalString take() && {
    if (!p_) return {};
    LocalString r = std::move(*p_);
    p_.reset();
    return r;
  }

  bool operator==(const InlineText& o) const { return get() == o.get(); }

 private:
  static const LocalString& empty() {
    static const LocalString none;
    return none;
  }
  std::unique_ptr<LocalString> p_;
};

// How dialogues refer to displayable text. Build with TlkString{Strref{5}},
// TlkString{LocalString{...}}, TlkString{TraRef{3}}; match with
// std::get_if<Strref>(&s), local_text(s) and the like.
using TlkString = std::variant<Strref, InlineText, TraRef>;

// The inline text of `s`, or null when it is a string number or a reference.
inline const LocalString* local_text(const TlkString& s) {
  const InlineText* t = std::get_if<InlineText>(&s);
  return t ? &t->get() : nullptr;
}
inline bool is_local(const TlkString& s) { return std::holds_alternative<InlineText>(s); }

// ---------------------------------------------------------------------------
// Transition targets

// The dialogue ends.
struct Exit {
  bool operator==(const Exit&) const = default;
};

// Continue at state `state` of dialogue `dialogue` (upper case; may be this
// dialogue or another).
struct State {
  std::string dialogue;
  int state = 0;
  bool operator==(const State&) const = default;
};

// Continue at the state labelled `label`; resolved to State by the compiler
// before saving or printing.
struct Symbolic {
  std::string dialogue;
  std::string label;
  bool operator==(const Symbolic&) const = default;
};

// COPY_TRANS placeholder; replaced by copies of the named state's
// transitions before saving or printing.
struct CopyTrans {
  std::string dialogue;
  std::string label;
  bool operator==(const CopyTrans&) const = default;
};

// COPY_TRANS_LATE placeholder: like CopyTrans, but replaced only after every
// action of the compilation has taken effect, so the copies are those of the
// named state as the actions left it.
struct CopyTransLate {
  std::string dialogue;
  std::string label;
  bool operator==(const CopyTransLate&) const = default;
};

using TransitionTarget = std::variant<Exit, State, Symbolic, CopyTrans, CopyTransLate>;

// ---------------------------------------------------------------------------
// The dialogue

// Flag bits of a transition that say what its journal text is: an
// unsolved quest entry (bit 6) or a solved one (bit 8).
constexpr int unsolved_journal_bit = 64;
constexpr int solved_journal_bit = 256;

struct Transition {
  // Only the flag bits from bit 5 upward as read; FLAGS values from D are kept
  // unchanged. Bits 0-4 are derived from the other fields when saving.
  int flags = 0;
  std::optional<TlkString> reply_text;
  std::optional<TlkString> journal_text;
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  TransitionTarget next = Exit{};
  bool operator==(const Transition&) const = default;
};

struct DialogueState {
  TlkString say_text = Strref{0};
  std::vector<Transition> transitions;
  // "" means the state has no trigger.
  std::string trigger;
  // Loaded states: the trigger's index in the file's state-trigger table
  // (only when the trigger is non-empty). D states: the WEIGHT given.
  std::optional<int> weight;
  // Loaded states get their number in decimal; save_dlg renumbers every
  // state's label this way.
  std::string label;
  bool operator==(const DialogueState&) const = default;
};

struct Dialogue {
  std::string name;  // resource name, upper case, no extension
  std::vector<DialogueState> states;
  std::int32_t flags = 0;  // the header's last word, as read
  bool operator==(const Dialogue&) const = default;
};

// ---------------------------------------------------------------------------
// Settings, changed only by the command line

struct Settings {
  bool emit_from_comments = true;  // --nofrom clears
  bool emit_comments = true;       // --nocom clears
  bool emit_text = false;          // --text sets
  bool emit_tra_strrefs = false;   // --transref sets
};
// The process-wide settings.
Settings& settings();

// ---------------------------------------------------------------------------
// Incoming references, recorded while loading (when emit_from_comments is on)

struct FromRef {
  std::string dialogue;  // upper case
  int state = 0;
  int transition = 0;
  bool operator==(const FromRef&) const = default;
};
// Records that (`dialogue`, `state`) is the target of `from`. Names are
// stored as given; load_dlg passes them upper-cased.
void record_from(const std::string& dialogue, int state, const FromRef& from);
// Every source recorded for (`dialogue`, `state`), most recent first.
std::vector<FromRef> from_table(const std::string& dialogue, int state);
// Empties the table. The program never does this during a run; tests do.
void clear_from_table();

// ---------------------------------------------------------------------------
// Building blocks for the compiler

// A state with trigger "", no weight.
DialogueState make_state(const TlkString& say_text, const std::string& label,
                         std::vector<Transition> transitions);
// A state with trigger "", no weight, and one transition to
// Symbolic(dialogue_name, target_label).
DialogueState make_linked_state(const TlkString& say_text, const std::string& label,
                                const std::string& dialogue_name,
                                const std::string& target_label);
// Flags 0, no reply, journal, trigger or action.
Transition make_transition(const TransitionTarget& next);
// A new record with the same field values.
Transition copy_transition(const Transition& t);
// The number of a Strref; throws util::Failure "tlk_ify: ls" for a Local and
// "tlk_ify: ts" for a TraRef.
std::int32_t strref_of(const TlkString& s);

// Every run of CR, LF, TAB or space that directly follows a ")" becomes
// CR LF. Applied to every script text saved.
std::string normalise_for_dlg(std::string_view text);

// ---------------------------------------------------------------------------
// DLG V1.0

// Layout of the file.
constexpr std::size_t header_size = 52;
constexpr std::size_t state_entry_size = 16;
constexpr std::size_t transition_entry_size = 32;
constexpr std::size_t script_entry_size = 8;

// Reads a whole DLG file. Never fails: any problem gives the empty dialogue
// (upper-cased name, no states, flags 0), with a message where one is due.
// Logs "[name.DLG] loaded".
Dialogue load_dlg(const std::string& name, std::string_view bytes);

// The bytes of the DLG file. Renumbers every state's label to its number.
// Throws util::Failure on unresolved texts or targets, before anything is
// written anywhere.
std::string dlg_bytes(Dialogue& d);
// dlg_bytes, then writes them to `file` in one go (util::write_whole_file)
// and logs the "saved" line. Throws util::Failure; nothing is written then.
void save_dlg(Dialogue& d, const std::string& file);
// The same into an output already opened in binary mode; closes it.
void save_dlg(Dialogue& d, util::OutFile& out);

// A transition as the writer reads it from a dialogue held in another form.
struct TransitionView {
  int flags = 0;
  std::optional<TlkString> reply_text;
  std::optional<TlkString> journal_text;
  const std::optional<std::string>& trigger;
  const std::optional<std::string>& action;
  const TransitionTarget& next;
};
// A dialogue held in another form than Dialogue, as the writer reads it:
// the states' own transition lists are not read, transition(i, j) gives
// them.
class DialogueSource {
 public:
  virtual ~DialogueSource() = default;
  virtual const std::string& name() const = 0;
  virtual std::int32_t flags() const = 0;
  virtual std::size_t state_count() const = 0;
  // State i; writing renumbers its label.
  virtual DialogueState& state(std::size_t i) = 0;
  virtual std::size_t transition_count(std::size_t i) const = 0;
  virtual TransitionView transition(std::size_t i, std::size_t j) const = 0;
};
// dlg_bytes and save_dlg of such a dialogue: the same bytes and messages as
// for the Dialogue it stands for.
std::string dlg_bytes(DialogueSource& d);
void save_dlg(DialogueSource& d, const std::string& file);

// For each state, the place its trigger takes in the state-trigger table
// when the dialogue is saved (the order in which the game tries the entry
// states), or -1 for a state without trigger.
std::vector<int> trigger_positions(const Dialogue& d);
std::vector<int> trigger_positions(DialogueSource& d);

// ---------------------------------------------------------------------------
// D and TRA emitter

// A string table (array of tlk::TlkEntry); an absent female table is null.
using Tlk = tlk::Table;

// The TRA numbering is shared by every dialogue emitted in a run: a text
// numbered once keeps its number and is not written again.
// The last TRA number handed out this run (starts at 0, never reset).
int tra_counter();
// The TRA number given to a string whose TRA text (the rendered male text,
// then a blank and the female text when that differs) is `text`, if any.
std::optional<int> tra_number(const std::string& text);
// Forgets every TRA number. The program never does this during a run; tests do.
void clear_tra_table();

// Renders one text for D output, as the settings say. With `tra` given, the
// text moves to the TRA output (a line is appended to *tra when the text is
// new this run) and "@k..." is returned. `ftlk` may be null. Throws
// util::Failure for Local ("emit_d:ts: lse") and TraRef ("emit_d:ts: ts").
std::string render_string(const TlkString& s, const Tlk& tlk, const Tlk* ftlk,
                          std::string* tra);

// Variable substitution, then every run of CR, LF, TAB or space after ")"
// becomes one LF. Applied to every trigger and action printed.
std::string normalise_for_d(std::string_view text);

// Appends the D text of `d` (or only the block of `only_state`) to `d_out`
// and the TRA lines to *tra_out when given. Without `only_state` it also logs
// "[out_name] created from [NAME.DLG]". On a failure inside a state or
// transition it prints the ERROR line(s) and rethrows; what was appended
// stays.
void emit_d_text(const Dialogue& d, const std::string& out_name, const Tlk& tlk,
                 const Tlk* ftlk, std::string& d_out, std::string* tra_out,
                 std::optional<int> only_state);
// emit_d_text into open text outputs: writes what was produced (also on a
// failure), closes `d_out` unless `only_state` is given, and closes
// `tra_out` when given. Throws util::Failure.
void emit_d(const Dialogue& d, const std::string& out_name, const Tlk& tlk, const Tlk* ftlk,
            util::OutFile& d_out, util::OutFile* tra_out, std::optional<int> only_state);

// Appends a REPLACE block holding the states of `new_d` that differ from
// `old_d`. Throws util::Failure "different number of states".
void emit_replace_text(std::string& out, const Dialogue& old_d, const Dialogue& new_d,
                       const Tlk& tlk, const Tlk* ftlk);
// The same written to an open output, which stays open.
void emit_replace(std::FILE* out, const Dialogue& old_d, const Dialogue& new_d,
                  const Tlk& tlk, const Tlk* ftlk);

// ---------------------------------------------------------------------------
// Decompiling named dialogues

// A dialogue file named on the command line: its name without the
// extension, upper-cased, directory part kept; and its extension.
struct DlgArgument {
  std::string base;
  std::string extension;
};

// Where decompile_dialogues writes and what it puts on top.
struct DecompileOptions {
  std::string out_dir = ".";
  bool emit_tra = false;     // a TRA file beside each D file
  bool emit_header = true;   // the comment lines naming the program and the game's files
  std::string program;       // the program as it was run, for those lines
};

// Loads every dialogue of `inputs` through the game (files first), then
// writes each as a D file (with emit_tra, and its TRA file). A D file takes
// the front name of `d_output_names`, which is removed (put in out_dir when
// it is implicitly relative), else out_dir/NAME.D. Nothing is written before
// every dialogue has loaded. A failure prints an "ERROR: problem ..." line
// naming the dialogue and is passed on. Gives the dialogues, in order.
std::vector<Dialogue> decompile_dialogues(load::Game& game, const std::deque<DlgArgument>& inputs,
                                          std::vector<std::string>& d_output_names,
                                          const DecompileOptions& options);

}  // namespace tavik::dlg
