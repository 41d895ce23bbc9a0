// Repair of JSON text before it reaches the parser: a \u escape that names half
// of a UTF-16 surrogate pair without its other half is valid JSON, but the
// parser refuses it, so it is rewritten as the escape of U+FFFD. Pure
// functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// `json` with every lone surrogate escape (a high one, \uD800 to \uDBFF, not
// directly followed by the escape of a low one, or a low one, \uDC00 to
// \uDFFF, on its own) replaced by \uFFFD of the same length; a pair stays as
// it is. A backslash escaped by a backslash begins no escape. Returns `json`
// itself when nothing changes, else a view of *storage, which holds the copy.
std::string_view ReplaceLoneSurrogateEscapes(std::string_view json, std::string* storage);

}  // namespace orvanta
