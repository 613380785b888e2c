// Names made fit for a message on a terminal: nothing in them can drive it.

#include <gtest/gtest.h>

#include "errors/errors.hpp"

namespace sqf {
namespace {

struct Shown {
  const char* name;
  std::string_view bytes;
  std::string_view shown;
};

const Shown shown_cases[] = {
    {"PlainNameStays", "/bbs/Quill Point", "/bbs/Quill Point"},
    {"C0ControlsAndDel", "a\x1b]0;T\a\x1b[2J\x7f\n\t", "a\\x1b]0;T\\x07\\x1b[2J\\x7f\\x0a\\x09"},
    {"NulByte", std::string_view("a\0b", 3), "a\\x00b"},
    {"BackslashIsDoubled", "C:\\x1b", "C:\\\\x1b"},
    {"Utf8CharactersStay", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x8e\xa8",
     "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x8e\xa8"},
    // U+009B is CSI to a terminal that takes C1 controls in UTF-8.
    {"Utf8EncodedC1Control",
     "a\xc2\x9b"
     "2J",
     "a\\xc2\\x9b2J"},
    {"RawC1Control",
     "a\x9b"
     "2J",
     "a\\x9b2J"},
    {"LatinOneByteIsNoUtf8", "caf\xe9", "caf\\xe9"},
    {"TruncatedSequence", "a\xe2\x94", "a\\xe2\\x94"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"PastU10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

class VisibleControls : public ::testing::TestWithParam<Shown> {};

TEST_P(VisibleControls, ShowsEveryControlByteAsHex) {
  EXPECT_EQ(visible_controls(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, VisibleControls, ::testing::ValuesIn(shown_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sqf
