#include "compiler/bafc.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "compiler/dc.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/family.h"
#include "resources/ids.h"
#include "resources/load.h"

namespace tavik::bafc {

namespace {

using ids::Param;
using ids::Signature;

// The tables of the specifier fields, in object order. ALIGN.IDS is read
// when the game has it, else ALIGNMEN.IDS (older games name it so; BG2 ships
// both with the same contents).
constexpr std::array<const char*, bcs::specifier_fields> field_tables = {
    "EA", "GENERAL", "RACE", "CLASS", "SPECIFIC", "GENDER", "ALIGN"};

// A trigger or action record has the integers n1 to n3 and the strings str1 and str2. The fixed
// arrays further down have these sizes, and fits() keeps the indexes into them in range.
constexpr int max_integers = 3, max_strings = 2;
// Variable names longer than this are cut by the engine.
constexpr std::size_t max_variable_name = 32;
// The length of a scope (GLOBAL, LOCALS, MYAREA, an area code) at the front
// of a packed name.
constexpr std::size_t scope_size = 6;

// May return null when the game lacks the table. The last specifier field is the alignment, the
// one field with two possible tables.
const ids::Table* field_table(ids::Tables& tables, int field) {
  if (field == bcs::specifier_fields - 1) {
    if (const ids::Table* t = tables.find("ALIGN")) return t;
    return tables.find("ALIGNMEN");
  }
  return tables.find(field_tables[static_cast<std::size_t>(field)]);
}

// Must name the same table that field_table() finds, since specifier() checks with one and looks
// up with the other. With neither alignment table present the result is ALIGN, which then appears
// in the error message.
std::string field_table_name(ids::Tables& tables, int field) {
  if (field == bcs::specifier_fields - 1 && !tables.find("ALIGN") && tables.find("ALIGNMEN"))
    return "ALIGNMEN";
  return field_tables[static_cast<std::size_t>(field)];
}

// The label is put in upper case before comparing, so the names passed in must be upper case to
// match.
bool label_in(const std::string& label, std::initializer_list<const char*> names) {
  const std::string u = util::upper(label);
  for (const char* n : names)
    if (u == n) return true;
  return false;
}
// GLOBAL is here the label of a parameter that holds a variable's name, not the scope value
// GLOBAL.
bool is_name_label(const Param& p) {
  return p.type == 'S' && label_in(p.label, {"NAME", "NAME1", "NAME2", "GLOBAL", "VARIABLE"});
}
bool is_scope_label(const Param& p) {
  return p.type == 'S' && label_in(p.label, {"AREA", "AREA1", "AREA2", "SCOPE"});
}
// A string number (StrRef, STRREF, StringRef): such a parameter also takes
// its text written out, which goes into the string table like an inline
// dialogue text.
bool is_strref_label(const Param& p) {
  // A parameter with an IDS table is excluded, because its words are symbols of that table.
  return p.type == 'I' && p.table.empty() && label_in(p.label, {"STRREF", "STRINGREF"});
}

// The timer triggers keep name and scope in fields of their own: a shipped
// script stores GlobalTimerExpired("Nightmare","GLOBAL") as "Nightmare"
// "GLOBAL" while the same file packs Global and SetGlobal.
bool is_unpacked_timer(const Signature& sig, bool is_trigger) {
  // The test applies to triggers alone, so an action of the same name would still have its name
  // and scope packed.
  static const std::set<std::string> timers = {
      "GLOBALTIMEREXACT",     "GLOBALTIMEREXPIRED",     "GLOBALTIMERNOTEXPIRED",
      "REALGLOBALTIMEREXACT", "REALGLOBALTIMEREXPIRED", "REALGLOBALTIMERNOTEXPIRED"};
  return is_trigger && timers.count(util::upper(sig.name)) > 0;
}

// One string field of a compiled record: a parameter of its own, or a
// name and a scope packed as scope + name.
struct StringField {
  // Both indexes count all parameters of the signature, not just the S ones, so they can index a
  // call's arguments directly.
  int first = -1;  // parameter index (the name when packed)
  int scope = -1;  // the scope's parameter index when packed, else -1
};

// The string fields of a signature, in signature order: walking its S
// parameters, two adjacent ones that are a name and a scope (either order)
// share one field.
std::vector<StringField> string_fields(const Signature& sig, bool is_trigger) {
  // Neighbours are judged among the S parameters alone: with the parameters NAME, an integer, AREA
  // the list is 0, 2, and the two strings still share a field. The compiler and unpacked() both
  // depend on the order of the result, since the first entry is str1 and the second str2.
  std::vector<int> s;
  for (std::size_t i = 0; i < sig.params.size(); ++i)
    if (sig.params[i].type == 'S') s.push_back(static_cast<int>(i));
  const bool may_pack = !is_unpacked_timer(sig, is_trigger);
  std::vector<StringField> out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (may_pack && k + 1 < s.size()) {
      const Param& a = sig.params[static_cast<std::size_t>(s[k])];
      const Param& b = sig.params[static_cast<std::size_t>(s[k + 1])];
      if (is_name_label(a) && is_scope_label(b)) {
        out.push_back({s[k], s[k + 1]});
        // Skips the partner as well, so that no parameter lands in two fields: NAME, AREA, NAME
        // gives one packed field and one plain one.
        ++k;
        continue;
      }
      if (is_scope_label(a) && is_name_label(b)) {
        out.push_back({s[k + 1], s[k]});
        ++k;
        continue;
      }
    }
    // A string without a partner takes a field of its own, and so do both strings of an unpacked
    // timer trigger.
    out.push_back({s[k], -1});
  }
  return out;
}

int count_type(const Signature& sig, char type) {
  return static_cast<int>(std::count_if(sig.params.begin(), sig.params.end(),
                                        [&](const Param& p) { return p.type == type; }));
}

bool has_action_param(const Signature& sig) { return count_type(sig, 'A') > 0; }

// Whether the signature's parameters have fields to go to.
bool fits(const Signature& sig, bool is_trigger) {
  // Passing this test is what lets the code below index n1 to n3, str1, str2 and the objects
  // without further checks.
  const int objects = count_type(sig, 'O');
  const int actions = count_type(sig, 'A');
  if (count_type(sig, 'I') > max_integers) return false;
  // Counts fields, not parameters: four strings that form two pairs of name and scope need two
  // fields and fit.
  if (static_cast<int>(string_fields(sig, is_trigger).size()) > max_strings) return false;
  // A trigger is given no point here, as only actions have their x and y filled from one.
  if (count_type(sig, 'P') > (is_trigger ? 0 : 1)) return false;
  if (is_trigger) return objects <= 1 && actions == 0;
  // An override's object is the actor of the action it holds.
  if (actions > 0) return actions == 1 && objects == 1;
  // These two go to object2 and object3. The actor is set just for an override.
  return objects <= 2;
}

// Supplies the end of the message in wrong_kind(). An action parameter takes the default branch.
std::string item_kind(char type) {
  switch (type) {
    case 'O': return "an object";
    case 'S': return "a string";
    case 'I': return "an integer";
    case 'P': return "a point [x.y]";
    default: return "an action";
  }
}

// ---------------------------------------------------------------------------
// Compiling

class Compiler {
 public:
  // Keeps references, so the tables and the script must outlive the compiler.
  Compiler(ids::Tables& tables, const baf::Script& script) : t_(tables), s_(script) {}

  bcs::Script run() {
    bcs::Script out;
    for (const baf::Block& b : s_.blocks) out.blocks.push_back(block(b));
    return out;
  }

 private:
  // The compiled values of one call's parameters, in signature order.
  struct Fields {
    // Filled in parameter order, so ints[0] becomes n1, ints[1] becomes n2 and ints[2] becomes n3.
    std::vector<std::int32_t> ints;
    std::vector<std::string> strings;  // one per string field
    std::vector<bcs::ScriptObject> objects;
    std::int32_t x = 0, y = 0;
    // Points into the parsed script and owns nothing. It stays null unless the signature has an
    // action parameter.
    const baf::Call* inner = nullptr;  // an override's action
  };

  // Compiles the triggers first and checks the OR counts afterwards, when the number of records
  // behind each OR is known.
  bcs::Block block(const baf::Block& b) {
    bcs::Block out;
    std::vector<std::pair<std::size_t, const baf::Call*>> ors;  // (index, call) of OR(n)
    for (const baf::Trigger& t : b.triggers) {
      if (is_trigger_override(t.call)) {
        // One written trigger becomes two records here, so positions in b.triggers and
        // out.triggers can differ from this point on.
        trigger_override(t, out.triggers);
        continue;
      }
      const Signature& sig = signature(t.call, true);
      // The index is taken before the push, which makes it the position of the OR record itself in
      // out.triggers.
      if (util::upper(sig.name) == "OR") ors.emplace_back(out.triggers.size(), &t.call);
      out.triggers.push_back(trigger(t.call, sig, t.negated));
    }
    // OR(n) takes the next n triggers as its alternatives.
    for (const auto& [i, call] : ors) {
      // Reads the count from the compiled record, so a count given as a symbol or with | is
      // already resolved.
      const int n = out.triggers[i].n1;
      // With OR(3) at index 1 of four records, 4 - 1 - 1 = 2 triggers follow, which is less than 3
      // and gives the warning. The script is still compiled.
      const int after = static_cast<int>(out.triggers.size() - i - 1);
      if (after < n)
        util::log_and_print("WARNING: [%s] line %d: OR(%d) is followed by %d trigger(s)\n",
                            s_.file.c_str(), call->name_span.line, n, after);
    }
    for (const baf::Response& r : b.responses) {
      bcs::Response resp;
      // Weights go through the same range check as integer arguments.
      resp.weight = number(r.weight);
      for (const baf::Call& c : r.actions) resp.actions.push_back(action(c));
      out.responses.push_back(std::move(resp));
    }
    return out;
  }

  bcs::Trigger trigger(const baf::Call& call, const Signature& sig, bool negated) {
    // The caller passes the signature because block() needs its name as well, to recognise OR.
    const Fields f = fields(call, sig, true);
    bcs::Trigger t;
    t.id = sig.id;
    t.flags = negated ? 1 : 0;
    // An array of pointers lets the loop fill n1, n2 and n3 by position. Fields without a
    // parameter keep their initial values.
    std::array<std::int32_t*, 3> ints = {&t.n1, &t.n2, &t.n3};
    for (std::size_t i = 0; i < f.ints.size(); ++i) *ints[i] = f.ints[i];
    if (!f.strings.empty()) t.str1 = f.strings[0];
    if (f.strings.size() > 1) t.str2 = f.strings[1];
    if (!f.objects.empty()) t.object = f.objects[0];
    return t;
  }

  // An override has no record of its own: the action inside it is compiled, and the override's
  // object becomes that record's actor. The id of the override's signature is not stored.
  bcs::Action action(const baf::Call& call) {
    const Signature& sig = signature(call, false);
    Fields f = fields(call, sig, false);
    if (f.inner) {
      // The inner call gets its own signature lookup, so its name, argument count and fit are
      // checked like those of an action written alone.
      const Signature& inner_sig = signature(*f.inner, false);
      // A record has a single actor field, so a second level of override would have nowhere to
      // keep its object.
      if (has_action_param(inner_sig))
        error(f.inner->name_span, "ActionOverride cannot hold another ActionOverride");
      bcs::Action a = plain_action(*f.inner, inner_sig, fields(*f.inner, inner_sig, false));
      // fits() accepts a signature with an action parameter only if it has exactly one object, so
      // the element exists.
      a.actor = f.objects.at(0);
      return a;
    }
    return plain_action(call, sig, std::move(f));
  }

  // Leaves the actor untouched. The first object goes to object2 and the second to object3, the
  // order in which action_text() reads them back.
  bcs::Action plain_action(const baf::Call&, const Signature& sig, Fields f) {
    bcs::Action a;
    a.id = sig.id;
    std::array<std::int32_t*, 3> ints = {&a.n1, &a.n2, &a.n3};
    for (std::size_t i = 0; i < f.ints.size(); ++i) *ints[i] = f.ints[i];
    if (!f.strings.empty()) a.str1 = f.strings[0];
    if (f.strings.size() > 1) a.str2 = f.strings[1];
    if (!f.objects.empty()) a.object2 = f.objects[0];
    if (f.objects.size() > 1) a.object3 = f.objects[1];
    a.x = f.x;
    a.y = f.y;
    return a;
  }

  // TriggerOverride(o,t), for games whose TRIGGER.IDS has NextTriggerObject
  // instead: NextTriggerObject(o), then t with the negation written before
  // TriggerOverride.
  bool is_trigger_override(const baf::Call& call) {
    if (util::upper(call.name) != "TRIGGEROVERRIDE") return false;
    const ids::Functions& fns = functions("TRIGGER", call);
    // A TRIGGER.IDS that lists the written name itself wins, and the call is then compiled as an
    // ordinary trigger.
    return fns.named(call.name).empty() && !fns.named("NextTriggerObject").empty();
  }
  // Appends two records, and their order matters: the object must come directly before the trigger
  // it applies to. !TriggerOverride(Player1,T()) becomes NextTriggerObject(Player1) followed by
  // !T().
  void trigger_override(const baf::Trigger& t, std::vector<bcs::Trigger>& out) {
    const baf::Call& call = t.call;
    // The count is checked here because this call does not pass through signature(), which does it
    // for other calls.
    if (call.args.size() != 2)
      error(call.name_span, util::format("%s takes 2 parameter(s), %d given", call.name.c_str(),
                                         static_cast<int>(call.args.size())));
    const baf::Arg& inner = call.args[1];
    if (inner.kind != baf::Arg::Kind::Call)
      error(inner.span, util::format("parameter 2 of %s must be a trigger", call.name.c_str()));
    // Copying the call keeps its position in the source, so errors about the object still point at
    // the line the user wrote.
    baf::Call next = call;
    next.name = "NextTriggerObject";
    // Drops the trigger argument and keeps the object, the one argument left for
    // NextTriggerObject.
    next.args.resize(1);
    out.push_back(trigger(next, signature(next, true), false));
    const baf::Call& c = inner.call.front();
    // The negation belongs to the inner trigger. The record before it was built with false, since
    // it just names an object.
    out.push_back(trigger(c, signature(c, true), t.negated));
  }

  const ids::Functions& functions(const char* table, const baf::Call& call) {
    // The IDS file is needed as soon as a call is met, so its absence is reported at that call.
    const ids::Functions* fns = t_.functions(table);
    if (!fns)
      error(call.name_span,
            util::format("cannot find %s.IDS (needed for [%s])", table, call.name.c_str()));
    return *fns;
  }

  // The first line of the name with as many parameters as the call has
  // arguments.
  const Signature& signature(const baf::Call& call, bool is_trigger) {
    // Only the number of arguments picks the line. Their kinds are checked later, in fields(),
    // which relies on the two counts being equal.
    const ids::Functions& fns = functions(is_trigger ? "TRIGGER" : "ACTION", call);
    const std::vector<const Signature*> lines = fns.named(call.name);
    if (lines.empty())
      error(call.name_span, util::format(is_trigger ? "unknown trigger [%s]" : "unknown action [%s]",
                                         call.name.c_str()));
    // A set sorts the counts and drops repeats for the message: lines with 3, 2 and 3 parameters
    // are reported as "2 or 3".
    std::set<std::size_t> counts;
    for (const Signature* sig : lines) {
      if (sig->params.size() == call.args.size()) {
        // The first line with the right count decides. If it does not fit, that is an error, and
        // later lines of the same count are not tried.
        if (!fits(*sig, is_trigger))
          error(call.name_span,
                util::format("%s does not fit a compiled script", sig->name.c_str()));
        return *sig;
      }
      counts.insert(sig->params.size());
    }
    std::string joined;
    for (std::size_t n : counts) joined += (joined.empty() ? "" : " or ") + std::to_string(n);
    error(call.name_span, util::format("%s takes %s parameter(s), %d given", call.name.c_str(),
                                       joined.c_str(), static_cast<int>(call.args.size())));
  }

  // Works in two passes: the first checks and converts the arguments one by one, the second joins
  // the strings into fields. They cannot be one pass, because a scope may stand before or after
  // its name.
  Fields fields(const baf::Call& call, const Signature& sig, bool is_trigger) {
    Fields f;
    // Has one slot per parameter, empty for those that are not strings, so the indexes of a
    // StringField fit it without conversion.
    std::vector<std::string> strings(sig.params.size());
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
      const Param& p = sig.params[i];
      const baf::Arg& a = call.args[i];
      const int index = static_cast<int>(i) + 1;
      switch (p.type) {
        case 'I': f.ints.push_back(integer(a, p, index, call)); break;
        case 'S':
          if (a.kind != baf::Arg::Kind::String) wrong_kind(a, p, index, call);
          strings[i] = string(a);
          break;
        case 'O': f.objects.push_back(object(a, p, index, call)); break;
        case 'P': point(a, p, index, call, f); break;
        case 'A':
          if (a.kind != baf::Arg::Kind::Call) wrong_kind(a, p, index, call);
          // Just remembers the inner call. action() compiles it after the object of the override
          // is known.
          f.inner = &a.call.front();
          break;
      }
    }
    for (const StringField& sf : string_fields(sig, is_trigger)) {
      const std::string& first = strings[static_cast<std::size_t>(sf.first)];
      if (sf.scope < 0) {
        f.strings.push_back(first);
        continue;
      }
      const std::string& scope = strings[static_cast<std::size_t>(sf.scope)];
      check_packed(call, sig, scope, first);
      // The scope goes first whatever the order of the arguments: ("Met","GLOBAL") is stored as
      // "GLOBALMet".
      f.strings.push_back(scope + first);
    }
    return f;
  }

  // The warnings of a packed name; the value is kept as written.
  void check_packed(const baf::Call& call, const Signature& sig, const std::string& scope,
                    const std::string& name) {
    const char* file = s_.file.c_str();
    const int line = call.name_span.line;
    if (scope.size() != scope_size)
      util::log_and_print("WARNING: [%s] line %d: scope [%s] of %s is not 6 characters long\n",
                          file, line, scope.c_str(), sig.name.c_str());
    else if (scope != util::upper(scope) &&
             (util::upper(scope) == "GLOBAL" || util::upper(scope) == "LOCALS" ||
              util::upper(scope) == "MYAREA"))
      util::log_and_print("WARNING: [%s] line %d: scope [%s] of %s is not upper case\n", file,
                          line, scope.c_str(), sig.name.c_str());
    // The name is measured without its scope: 32 characters pass silently, 33 give the warning.
    if (name.size() > max_variable_name)
      util::log_and_print("WARNING: [%s] line %d: variable name [%s] is longer than 32 characters\n",
                          file, line, name.c_str());
  }

  // Serves string parameters and object names. Parameters that take a string number handle their
  // text and sound in integer() instead.
  std::string string(const baf::Arg& a) {
    if (a.sound)
      error(a.span, util::format("a sound [%s] can only follow the text of a string number",
                                 a.sound->c_str()));
    if (a.text.find('"') != std::string::npos)
      error(a.span, "a string of a compiled script cannot contain a double quote");
    return a.text;
  }

  // The index counts from 1, as a user would count the parameters.
  [[noreturn]] void wrong_kind(const baf::Arg& a, const Param& p, int index, const baf::Call& call) {
    error(a.span, util::format("parameter %d of %s (%s) must be %s", index, call.name.c_str(),
                               p.text.c_str(), item_kind(p.type).c_str()));
  }

  std::int32_t number(const baf::Item& item) {
    const std::optional<long long> v = util::int_of_text(item.text);
    // Accepts both signed and unsigned spellings, from -2147483648 to 4294967295. So 0xFFFFFFFF
    // becomes -1, while 4294967296 is an error.
    if (!v || *v < INT32_MIN || *v > 0xFFFFFFFFLL)
      error(item.span, util::format("number [%s] does not fit 32 bits", item.text.c_str()));
    // Values above 0x7FFFFFFF keep their 32 bits as a signed number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
  }

  // A symbol of the table `table` (for the parameter `index` of `call`).
  std::int32_t symbol(const baf::Item& item, const std::string& table, int index,
                      const baf::Call& call) {
    // A missing table and a name missing from the table are reported separately, as the user has
    // to mend different things.
    const ids::Table* t = t_.find(table);
    const std::string upper_table = util::upper(table);
    if (!t)
      error(item.span, util::format("cannot find %s.IDS (needed for [%s])", upper_table.c_str(),
                                    item.text.c_str()));
    const std::optional<std::int32_t> v = t->value_of(item.text);
    if (!v)
      error(item.span, util::format("[%s] is not in %s.IDS (parameter %d of %s)", item.text.c_str(),
                                    upper_table.c_str(), index, call.name.c_str()));
    return *v;
  }

  // The kind of the argument decides: a translation reference or a written text becomes a string
  // number, while words and numbers are combined into one value.
  std::int32_t integer(const baf::Arg& a, const Param& p, int index, const baf::Call& call) {
    switch (a.kind) {
      case baf::Arg::Kind::Tra:
        try {
          return dc::resolve_strref(t_.game(), dlg::TraRef{a.tra});
        } catch (const util::Failure& f) {
          // Reports the failure again with the argument's place in the script, which the string
          // table code does not know.
          error(a.span, f.what());
        }
      case baf::Arg::Kind::String: {
        // Text is accepted just for parameters labelled as string numbers. Elsewhere a string in
        // an integer's place is a mistake.
        if (!is_strref_label(p)) wrong_kind(a, p, index, call);
        const std::string sound = a.sound.value_or("");
        try {
          // A BAF string has one form, so the same text and sound are given twice to fill both
          // halves of the LocalString.
          return dc::resolve_strref(
              t_.game(), dlg::TlkString{dlg::InlineText{dlg::LocalString{a.text, sound, a.text, sound}}});
        } catch (const util::Failure& f) {
          error(a.span, f.what());
        }
      }
      case baf::Arg::Kind::Bracket:
        // A shipped script writes AreaType([OUTDOOR]).
        if (a.items.size() != 1) wrong_kind(a, p, index, call);
        // The single bracketed item is then read as if the brackets were absent, so the result is
        // the same and the user gets a warning.
        util::log_and_print("WARNING: [%s] line %d: %s\n", s_.file.c_str(), a.span.line,
                            "integer parameter written in brackets");
        [[fallthrough]];
      case baf::Arg::Kind::Value: {
        // Items joined with | are combined bit by bit, starting from 0: 1|4 gives 5, and a single
        // item gives itself. Numbers and symbols may be mixed.
        std::uint32_t v = 0;
        for (const baf::Item& item : a.items) {
          if (item.is_number) {
            v |= static_cast<std::uint32_t>(number(item));
            continue;
          }
          // Without a table there is nothing to look a word up in, so such a parameter takes
          // numbers alone.
          if (p.table.empty())
            error(item.span, util::format("parameter %d of %s takes a number; [%s] names no IDS file",
                                          index, call.name.c_str(), item.text.c_str()));
          v |= static_cast<std::uint32_t>(symbol(item, p.table, index, call));
        }
        return static_cast<std::int32_t>(v);
      }
      default: wrong_kind(a, p, index, call);
    }
  }

  void point(const baf::Arg& a, const Param& p, int index, const baf::Call& call, Fields& f) {
    // Both coordinates must be plain numbers. Symbols are refused because no IDS table belongs to
    // a point.
    if (a.kind != baf::Arg::Kind::Bracket || a.items.size() != 2 || !a.items[0].is_number ||
        !a.items[1].is_number)
      wrong_kind(a, p, index, call);
    f.x = number(a.items[0]);
    f.y = number(a.items[1]);
  }

  const ids::Table& object_table(const baf::Span& span, const std::string& name) {
    const ids::Table* t = t_.find("OBJECT");
    if (!t) error(span, util::format("cannot find OBJECT.IDS (needed for [%s])", name.c_str()));
    return *t;
  }

  std::int32_t identifier(const baf::Span& span, const std::string& name) {
    const std::optional<std::int32_t> v = object_table(span, name).value_of(name);
    if (!v) error(span, util::format("[%s] is not in OBJECT.IDS", name.c_str()));
    return *v;
  }

  // The argument is passed twice: build_object() descends through the first, while the second
  // stays the complete object for the error text.
  bcs::ScriptObject object(const baf::Arg& a, const Param& p, int index, const baf::Call& call) {
    bcs::ScriptObject o;
    int count = 0;
    build_object(a, p, index, call, o, count, a);
    return o;
  }

  // Builds `a` into `o`, `count` being the identifiers it holds so far
  // (stored innermost first).
  void build_object(const baf::Arg& a, const Param& p, int index, const baf::Call& call,
                    bcs::ScriptObject& o, int& count, const baf::Arg& whole) {
    const auto add = [&](std::int32_t id) {
      // Tested before the write, so an identifier too many ends in an error and does not run past
      // the identifier slots.
      if (count == bcs::identifier_count)
        error(whole.span, util::format("object [%s] nests more than 5 identifiers",
                                       std::string(baf::text_of(s_, whole.span)).c_str()));
      o.numbers[static_cast<std::size_t>(bcs::first_identifier + count++)] = id;
    };
    switch (a.kind) {
      case baf::Arg::Kind::String: o.name = string(a); return;
      case baf::Arg::Kind::Bracket: specifier(a, index, call, o); return;
      case baf::Arg::Kind::Value:
        // An object written as a bare word must be one identifier. Numbers and a|b have no meaning
        // here.
        if (a.items.size() != 1 || a.items[0].is_number) wrong_kind(a, p, index, call);
        add(identifier(a.items[0].span, a.items[0].text));
        return;
      case baf::Arg::Kind::Call: {
        const baf::Call& f = a.call.front();
        // F() is F alone, not F(Myself).
        if (f.args.size() > 1)
          error(f.name_span, util::format("[%s] takes one object, %d given", f.name.c_str(),
                                          static_cast<int>(f.args.size())));
        const std::int32_t id = identifier(f.name_span, f.name);
        // Recursing before adding puts the innermost identifier in the first slot:
        // NearestEnemyOf(LastAttackerOf(Myself)) stores Myself, LastAttackerOf, NearestEnemyOf. A
        // string or a specifier at the bottom uses no slot.
        if (!f.args.empty()) build_object(f.args[0], p, index, call, o, count, whole);
        add(id);
        return;
      }
      default: wrong_kind(a, p, index, call);
    }
  }

  // Position decides the table: in [ENEMY.0.ELF], ENEMY is looked up in EA.IDS, 0 is stored for
  // GENERAL and ELF is looked up in RACE.IDS. Fields left off at the end keep their initial value.
  void specifier(const baf::Arg& a, int index, const baf::Call& call, bcs::ScriptObject& o) {
    if (a.items.size() > static_cast<std::size_t>(bcs::specifier_fields))
      error(a.span, util::format("object specifier has %d fields, at most 7",
                                 static_cast<int>(a.items.size())));
    for (std::size_t i = 0; i < a.items.size(); ++i) {
      const baf::Item& item = a.items[i];
      const int field = static_cast<int>(i);
      if (item.is_number) {
        // A number needs no table, so it works even where the game lacks the IDS file of that
        // field.
        o.numbers[i] = number(item);
        continue;
      }
      const ids::Table* t = field_table(t_, field);
      // ANYONE matches everything: 0 wherever the table does not say
      // otherwise (BG2's EA.IDS lacks it, the Enhanced Editions' has 0).
      if (util::upper(item.text) == "ANYONE" && (!t || !t->value_of(item.text))) {
        o.numbers[i] = 0;
        continue;
      }
      // A table that is absent altogether is reported by symbol(), under the name
      // field_table_name() gives.
      o.numbers[i] = symbol(item, field_table_name(t_, field), index, call);
    }
  }

  // Being marked as not returning lets the functions above end in this call without giving back a
  // value.
  [[noreturn]] void error(const baf::Span& span, const std::string& message) {
    baf::script_error(s_, span, message);
  }

  ids::Tables& t_;
  const baf::Script& s_;
};

// ---------------------------------------------------------------------------
// Decompiling

class Decompiler {
 public:
  // The file name is kept by reference and must outlive the object. It appears in warnings and
  // errors.
  Decompiler(ids::Tables& tables, const std::string& file) : t_(tables), file_(file) {}

  std::string run(const bcs::Script& script) {
    std::string out;
    for (std::size_t b = 0; b < script.blocks.size(); ++b) {
      // Counts from 1, for the warnings about lost fields.
      block_ = static_cast<int>(b) + 1;
      block(script.blocks[b], out);
    }
    return out;
  }

 private:
  // For each trigger the signature must be chosen before the text is made, because
  // trigger_signature() sets lost_, which trigger_text() adds to, reports and clears.
  void block(const bcs::Block& b, std::string& out) {
    out += "IF\n";
    int alternatives = 0;  // triggers still inside the last OR(n)
    for (const bcs::Trigger& t : b.triggers) {
      const Signature& sig = trigger_signature(t);
      // The extra tab is for the reader alone: after OR(2), two triggers get two tabs and the next
      // is back to one.
      out += alternatives > 0 ? "\t\t" : "\t";
      if (alternatives > 0) --alternatives;
      const bool negated = (t.flags & 1) != 0;
      if (negated) out += '!';
      out += trigger_text(t, sig);
      out += '\n';
      // Set after the line's own indentation is settled, so the OR line is not counted among its
      // alternatives. An OR inside another OR starts the count afresh.
      if (!negated && util::upper(sig.name) == "OR" && t.n1 > 0) alternatives = t.n1;
    }
    out += "THEN\n";
    for (const bcs::Response& r : b.responses) {
      out += util::format("\tRESPONSE #%d\n", r.weight);
      for (const bcs::Action& a : r.actions) out += "\t\t" + action_text(a) + "\n";
    }
    out += "END\n\n";
  }

  const ids::Functions& functions(const char* table) {
    const ids::Functions* fns = t_.functions(table);
    if (!fns)
      throw util::Failure(
          util::format("cannot find %s.IDS (needed for [%s])", table, file_.c_str()));
    return *fns;
  }

  // How many of a record's set fields a signature leaves without a
  // parameter.
  struct Use {
    // What the signature has room for. unused() compares this with what the record holds.
    int ints = 0, strings = 0, objects = 0;
    bool point = false;
  };
  // Strings are counted as fields, so a packed name and scope count once, just as the record
  // stores them.
  static Use use_of(const Signature& sig, bool is_trigger) {
    Use u;
    u.ints = count_type(sig, 'I');
    u.strings = static_cast<int>(string_fields(sig, is_trigger).size());
    u.objects = count_type(sig, 'O');
    u.point = count_type(sig, 'P') > 0;
    return u;
  }
  static int unused(const Use& u, const std::array<std::int32_t, 3>& ints,
                    const std::array<const std::string*, 2>& strs,
                    const std::vector<const bcs::ScriptObject*>& objs, bool point_set, int points) {
    int n = 0;
    // Parameters take fields from the front, so whatever is set beyond their number has no place
    // in the text. With one integer parameter, the values 5, 0, 7 give one lost field, the 7.
    for (int i = u.ints; i < 3; ++i) n += ints[static_cast<std::size_t>(i)] != 0;
    for (int i = u.strings; i < 2; ++i) n += !strs[static_cast<std::size_t>(i)]->empty();
    for (std::size_t i = static_cast<std::size_t>(u.objects); i < objs.size(); ++i)
      n += !objs[i]->empty();
    // The point is counted by its nonzero coordinates, so it adds up to 2.
    if (point_set && !u.point) n += points;
    return n;
  }

  // The first line accounting for every set field, else the one leaving
  // the fewest unused (the first of equals); lines the fields cannot hold
  // are passed over.
  const Signature* choose(const std::vector<const Signature*>& lines, bool is_trigger,
                          const std::array<std::int32_t, 3>& ints,
                          const std::array<const std::string*, 2>& strs,
                          const std::vector<const bcs::ScriptObject*>& objs, bool point_set,
                          int points, int& lost) {
    // Several lines may share one number. A field that is 0 or empty counts as unset, so a line
    // without a parameter for it can still be a full match.
    const Signature* best = nullptr;
    int best_unused = 0;
    for (const Signature* sig : lines) {
      // Override lines are passed over, because action_text() writes the override itself from the
      // record's actor.
      if (!fits(*sig, is_trigger) || has_action_param(*sig)) continue;
      const int n = unused(use_of(*sig, is_trigger), ints, strs, objs, point_set, points);
      // The strict comparison keeps the earlier of two equal lines: with 2, 1 and 1 fields unused,
      // the second line is chosen.
      if (!best || n < best_unused) {
        best = sig;
        best_unused = n;
      }
      if (n == 0) break;
    }
    // Is 0 when no line was found as well, so callers must test the returned pointer first.
    lost = best_unused;
    return best;
  }

  const Signature& trigger_signature(const bcs::Trigger& t) {
    const std::vector<const Signature*> lines = functions("TRIGGER").numbered(t.id);
    const std::array<const std::string*, 2> strs = {&t.str1, &t.str2};
    int lost = 0;
    const Signature* sig =
        choose(lines, true, {t.n1, t.n2, t.n3}, strs, {&t.object}, false, 0, lost);
    if (!sig)
      throw util::Failure(util::format("trigger %d (0x%X) is not in TRIGGER.IDS", t.id,
                                       static_cast<unsigned>(t.id)));
    // Bit 0 is printed as the negation. Other flag bits have no notation in the text, and together
    // they count as one lost field.
    lost_ = lost + ((t.flags & ~1) != 0 ? 1 : 0);
    return *sig;
  }

  std::string trigger_text(const bcs::Trigger& t, const Signature& sig) {
    const std::vector<std::string> strings = unpacked(sig, true, {&t.str1, &t.str2});
    std::array<std::int32_t, 3> ints = {t.n1, t.n2, t.n3};
    std::size_t next_int = 0;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
      const Param& p = sig.params[i];
      switch (p.type) {
        // Integers are handed out by their own counter, as the parameter index also counts strings
        // and objects.
        case 'I': args.push_back(integer(ints[next_int++], p)); break;
        case 'S': args.push_back("\"" + strings[i] + "\""); break;
        case 'O': args.push_back(object_text(t.object)); break;
        default: break;
      }
    }
    // Comes after the arguments are built, since object_text() can add lost fields of its own.
    warn_lost(sig);
    return call_text(sig.name, args);
  }

  std::string action_text(const bcs::Action& a) {
    const std::vector<const Signature*> lines = functions("ACTION").numbered(a.id);
    const std::array<const std::string*, 2> strs = {&a.str1, &a.str2};
    // The number of nonzero coordinates. A point of 0, 0 counts as unset and does not influence
    // the choice of signature.
    const int points = (a.x != 0) + (a.y != 0);
    int lost = 0;
    const Signature* sig = choose(lines, false, {a.n1, a.n2, a.n3}, strs,
                                  {&a.object2, &a.object3}, points > 0, points, lost);
    if (!sig) throw util::Failure(util::format("action %d is not in ACTION.IDS", a.id));
    // Must be set before any object is printed, because object_text() adds to it.
    lost_ = lost;
    const std::vector<std::string> strings = unpacked(*sig, false, {&a.str1, &a.str2});
    std::array<std::int32_t, 3> ints = {a.n1, a.n2, a.n3};
    std::array<const bcs::ScriptObject*, 2> objs = {&a.object2, &a.object3};
    std::size_t next_int = 0, next_obj = 0;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < sig->params.size(); ++i) {
      const Param& p = sig->params[i];
      switch (p.type) {
        case 'I': args.push_back(integer(ints[next_int++], p)); break;
        case 'S': args.push_back("\"" + strings[i] + "\""); break;
        case 'O': args.push_back(object_text(*objs[next_obj++])); break;
        case 'P': args.push_back(util::format("[%d.%d]", a.x, a.y)); break;
        default: break;
      }
    }
    std::string text = call_text(sig->name, args);
    // Reverses what Compiler::action() did with an override: the finished call becomes the second
    // argument after the actor. The warning waits until the actor is printed, which may lose
    // fields too.
    if (!a.actor.empty()) text = call_text(override_name(), {object_text(a.actor), text});
    warn_lost(*sig);
    return text;
  }

  void warn_lost(const Signature& sig) {
    if (lost_ > 0)
      util::log_and_print("WARNING: [%s] block %d: %d field(s) of %s are not parameters and are "
                          "lost\n",
                          file_.c_str(), block_, lost_, sig.name.c_str());
    // Cleared so that the losses of one call are not reported again for the next.
    lost_ = 0;
  }

  // The first ACTION.IDS line with an action parameter names the override.
  std::string override_name() {
    // The text then uses the spelling of the game's own table, which is what the compiler will
    // look up.
    for (const Signature& sig : functions("ACTION").all())
      if (has_action_param(sig)) return sig.name;
    return "ActionOverride";
  }

  // Each S parameter's text: a packed field splits into its first 6 bytes
  // (the scope) and the rest (the name).
  static std::vector<std::string> unpacked(const Signature& sig, bool is_trigger,
                                           std::array<const std::string*, 2> fields) {
    // The reverse of the joining in Compiler::fields(): results are placed by parameter index,
    // while the record's fields are taken in order.
    std::vector<std::string> out(sig.params.size());
    std::size_t next = 0;
    for (const StringField& sf : string_fields(sig, is_trigger)) {
      const std::string& v = *fields[next++];
      if (sf.scope < 0) {
        out[static_cast<std::size_t>(sf.first)] = v;
        continue;
      }
      // A value shorter than a scope goes to the scope whole and leaves the name empty.
      // "GLOBALMet" splits into "GLOBAL" and "Met".
      const std::size_t cut = std::min(v.size(), scope_size);
      out[static_cast<std::size_t>(sf.scope)] = v.substr(0, cut);
      out[static_cast<std::size_t>(sf.first)] = v.substr(cut);
    }
    return out;
  }

  // A call without arguments keeps its parentheses, as in True().
  static std::string call_text(const std::string& name, const std::vector<std::string>& args) {
    std::string out = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
    return out + ")";
  }

  // The table's name for `v` when it reads back as `v`, else the number. A
  // value with no name of its own is not split into a|b.
  static std::string symbol_or_number(const ids::Table* t, std::int32_t v) {
    if (t)
      if (const std::string* name = t->name_of(v))
        if (baf::is_word(*name) && t->value_of(*name) == v) return *name;
    // The decimal form can be compiled again whatever the value, since number() accepts the full
    // signed range.
    return std::to_string(v);
  }

  std::string integer(std::int32_t v, const Param& p) {
    return symbol_or_number(p.table.empty() ? nullptr : t_.find(p.table), v);
  }

  const ids::Table& object_table() {
    const ids::Table* t = t_.find("OBJECT");
    if (!t)
      throw util::Failure(util::format("cannot find OBJECT.IDS (needed for [%s])", file_.c_str()));
    return *t;
  }
  std::string identifier_name(std::int32_t id) {
    const std::string* name = object_table().name_of(id);
    // There is no number to fall back on here, unlike for integers: the compiler refuses a bare
    // number as an identifier.
    if (!name) throw util::Failure(util::format("object identifier %d is not in OBJECT.IDS", id));
    return *name;
  }

  // Prints the inner part first, from the name, the specifier or the innermost identifier, then
  // wraps the remaining identifiers around it.
  std::string object_text(const bcs::ScriptObject& o) {
    // Unused slots at the end are dropped by counting back from the last one. A zero between used
    // identifiers stays and is looked up like the others.
    int ids = bcs::identifier_count;
    while (ids > 0 && o.numbers[static_cast<std::size_t>(bcs::first_identifier + ids - 1)] == 0) --ids;
    int fields = bcs::specifier_fields;
    while (fields > 0 && o.numbers[static_cast<std::size_t>(fields - 1)] == 0) --fields;
    std::string inner;
    int first = 0;  // the first identifier still to wrap around the inner part
    if (!o.name.empty()) {
      inner = "\"" + o.name + "\"";
      // A name and a specifier cannot both be written.
      for (int i = 0; i < fields; ++i) lost_ += o.numbers[static_cast<std::size_t>(i)] != 0;
    } else if (fields > 0) {
      inner = "[";
      for (int i = 0; i < fields; ++i) {
        const std::int32_t v = o.numbers[static_cast<std::size_t>(i)];
        if (i) inner += '.';
        // Zeros before the last used field are written out, because position tells the fields
        // apart: 0, 0, 3 prints two zeros and then the RACE.IDS name of 3.
        inner += v == 0 ? "0" : symbol_or_number(field_table(t_, i), v);
      }
      inner += "]";
    } else if (ids > 0) {
      inner = identifier_name(o.numbers[bcs::first_identifier]);
      first = 1;
    } else {
      const ids::Table* ea = t_.find("EA");
      const std::optional<std::int32_t> anyone = ea ? ea->value_of("ANYONE") : std::nullopt;
      // An object with nothing set must compile back to zeros. [ANYONE] does so if EA.IDS lacks
      // the word or gives it 0. With any other value there, [0] is needed.
      inner = anyone && *anyone != 0 ? "[0]" : "[ANYONE]";
    }
    // Goes outwards through the stored order: Myself, LastAttackerOf prints as
    // LastAttackerOf(Myself). After a name or a specifier the loop starts at the first identifier,
    // as none has been printed yet.
    for (int i = first; i < ids; ++i)
      inner = identifier_name(o.numbers[static_cast<std::size_t>(bcs::first_identifier + i)]) +
              "(" + inner + ")";
    return inner;
  }

  ids::Tables& t_;
  const std::string& file_;
  int block_ = 0;
  int lost_ = 0;  // fields of the call being printed that no parameter shows
};

}  // namespace

// The compiler object lives just for this call, so the references it keeps are valid throughout.
bcs::Script compile(ids::Tables& tables, const baf::Script& script) {
  return Compiler(tables, script).run();
}

std::string decompile(ids::Tables& tables, const bcs::Script& script, const std::string& file) {
  return Decompiler(tables, file).run(script);
}

// Returns quietly for a supported object size. Otherwise it logs the game's directory and family,
// then throws the reason.
void require_layout(const load::Game& game, int numbers) {
  const std::optional<std::string> problem = bcs::layout_problem(numbers);
  if (!problem) return;
  util::log_and_print("[%s] game family %s: its scripts use objects of %d numbers\n",
                      game.directory.c_str(), std::string(family::name_of(game.family)).c_str(),
                      numbers);
  throw util::Failure(*problem);
}

std::string compile_baf(load::Game& game, const std::string& file, std::string_view source) {
  const baf::Script tree = baf::parse_baf(file, source);
  // Done after parsing, so syntax errors come first, but before any IDS table is consulted or any
  // text is resolved to a string number.
  require_layout(game, bcs::game_object_numbers(game));
  ids::Tables tables(game);
  return bcs::write_bcs(compile(tables, tree));
}

std::string decompile_bcs(load::Game& game, const std::string& file, std::string_view bytes) {
  // The file name goes along for the messages. It may be the source of a loaded resource and not a
  // path the user typed.
  const bcs::Script script = bcs::read_bcs(bytes, file);
  ids::Tables tables(game);
  return decompile(tables, script, file);
}

void decompile_to_file(load::Game& game, const std::string& base, const std::string& ext,
                       const std::string& out_dir) {
  const std::string file = base + "." + ext;
  try {
    const load::Resource res = load::load_resource(game, true, base, ext);
    const std::string text = decompile_bcs(game, res.source, res.bytes);
    // The base name keeps its letter case here, whereas compile_to_file() puts the output name in
    // upper case.
    const std::string out = out_dir + "/" + util::base_name(base) + ".BAF";
    util::write_whole_file(out, text, false);
    util::log_or_print("[%s] decompiled to [%s]\n", res.source.c_str(), out.c_str());
  } catch (const util::Failure& f) {
    // Logged with the name asked for, then thrown on, so the caller still learns of the failure.
    // Loading is inside the try block and is reported the same way.
    util::log_and_print("ERROR: problem decompiling [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

void compile_to_file(load::Game& game, const std::string& file, const std::string& out_dir) {
  try {
    const std::string bytes = compile_baf(game, file, util::load_file(file));
    // Directory and extension of the source are dropped: scripts/guard.baf becomes GUARD.BCS in
    // the output directory.
    const std::string out =
        out_dir + "/" + util::upper(util::split_ext(util::base_name(file)).first) + ".BCS";
    util::write_whole_file(out, bytes, true);
    util::log_or_print("[%s] compiled to [%s]\n", file.c_str(), out.c_str());
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: problem compiling [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

}  // namespace tavik::bafc
