#pragma once
// The %-parameter language of terminfo strings (terminfo(5), "Parameterized Strings"),
// expanded without the library: a pure function, so that a description built by hand in a
// test and one read from the database compose the same bytes, and no global state of the
// library is touched while drawing.

#include <initializer_list>
#include <string>
#include <string_view>

namespace sqf {

// Expands `capability` with up to nine integer parameters (%p1 to %p9) and drops the
// padding marks ($<5>, $<2*/>), which only matter to a terminal that needs delays.
// Malformed strings give what was expanded before the fault, never an exception.
std::string expand_parameters(std::string_view capability, std::initializer_list<int> params = {});

// The capability without its padding marks, for strings that take no parameters.
std::string without_padding(std::string_view capability);

}  // namespace sqf
