#pragma once
// Helpers shared by the files of the dlg unit; not for other units.

#include <string>
#include <string_view>

namespace tavik::dlg::detail {

// Every run of CR, LF, TAB or space that directly follows a ")" becomes
// `line_end`.
std::string normalise_after_paren(std::string_view text, std::string_view line_end);

}  // namespace tavik::dlg::detail
