#pragma once
// The %-parameter language of terminfo strings (terminfo(5), "Parameterized Strings"),
// expanded without the library: a pure function, so that a description built by hand in a
// test and one read from the database compose the same bytes, and no global state of the
// library is touched while drawing.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sqf {

// No terminal sequence is anywhere near this long; an entry whose expansion is longer is
// broken or hostile, and the capability counts as absent.
inline constexpr std::size_t expansion_limit = 4096;

// Expands `capability` with up to nine integer parameters (%p1 to %p9) and drops the
// padding marks ($<5>, $<2*/>), which only matter to a terminal that needs delays. A %c of
// a value whose byte is 0 gives 0200, as tparm's does.
// Arithmetic wraps as 32-bit two's complement; division and remainder by zero give 0.
// Malformed strings give what was expanded before the fault, never an exception; an
// expansion longer than expansion_limit gives nothing (the cost stays linear in the
// string's length whatever it asks for).
std::optional<std::string> expand_within_limit(std::string_view capability,
                                               std::initializer_list<int> params = {});
// Whether no expansion of `capability` can pass expansion_limit, whatever its parameters: it
// sets no width or precision and is short. Found by a scan, without expanding.
bool expansion_bounded(std::string_view capability);
// The same, with an empty string for an expansion that is too long.
std::string expand_parameters(std::string_view capability, std::initializer_list<int> params = {});

// The capability without its padding marks, for strings that take no parameters: those are
// sent as written (a % in them is the terminal's own byte, as curses sends it).
std::string without_padding(std::string_view capability);

}  // namespace sqf
