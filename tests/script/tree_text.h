#pragma once
// Compact text forms of the parser's trees, so tests can state a whole
// expected tree in one line.

#include <string>
#include <vector>

#include "script/dparser.h"
#include "script/tp2parser.h"

namespace tavik::testing {

// "#5", "@3", "~hi~", "~hi~[snd]", "~m~[ms]/~f~[fs]" (female part only when
// it differs from the male one).
std::string text_of(const dlg::TlkString& s);
// "IF ~t~ REPLY ~r~ DO ~a~ JOURNAL ~j~ FLAGS 3 -> FOO:lab" (parts only when
// present; "IF" alone for no trigger; targets "-> D:label", "EXIT",
// "COPY_TRANS D:label", "-> D#n").
std::string text_of(const dlg::Transition& t);
// "label[trigger ~t~][weight 2] SAY text {transition; ...}"
std::string text_of(const dlg::DialogueState& s);
std::string text_of(const dparser::DAction& a);
std::string text_of(const std::vector<dparser::DAction>& actions);  // joined by "\n"
std::string text_of(const tp2parser::Patch& p);
std::string text_of(const tp2parser::CopyCondition& c);
// Values: words and numbers as written, ~str~, @n, #n, "(a OP b)",
// "NOT a", "(c ? a : b)", "NAME(args)", "$a(keys)"; the base predicates as
// "exists f", "in-game f", "size f n", "contains f ~p~".
std::string text_of(const tp2parser::Value& v);
std::string text_of(const tp2parser::Tp2Action& a);

}  // namespace tavik::testing
