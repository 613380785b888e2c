// The presenter on every description: random sessions of model changes, drawn on a terminal
// that lacks what the description lacks, must show the model after every flush, send only
// sequences the description holds, and hand every mode back at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "drawing/presenter_session.hpp"
#include "support/prerequisites.hpp"
#include "terminfo/entry.hpp"

namespace sqf {
namespace {

using terminal_test::run_session;
using terminal_test::session_descriptions;
using terminal_test::SessionDescription;

class PresenterProperty : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PresenterProperty, RandomSessionsShowTheModelInTheDescriptionsOwnSequences) {
  const SessionDescription& sd = session_descriptions().at(GetParam());
  // A missing entry falls back to the built-in description, whose sessions fail elsewhere.
  ASSERT_FALSE(!sd.entry.empty() && sd.description.built_in) << test::missing_entry_line(sd.entry);
  ASSERT_TRUE(sd.description.can_place_cursor()) << sd.name;
  std::mt19937 random(20261 + static_cast<unsigned>(GetParam()));
  for (int session = 0; session < 200; ++session) {
    std::vector<std::uint8_t> data(300 + random() % 1200);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string why = run_session(sd, data);
    ASSERT_EQ(why, "") << sd.name << ", session " << session;
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, PresenterProperty,
                         ::testing::Range<std::size_t>(0, session_descriptions().size()),
                         [](const auto& info) {
                           std::string name = session_descriptions()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Entries libvterm cannot read, on a terminal that follows the entry's own strings: a few
// sessions each, since every flush is checked cell by cell.
class OwnStringsProperty : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OwnStringsProperty, RandomSessionsShowTheModelByTheEntrysOwnStrings) {
  const SessionDescription& sd = terminal_test::own_string_descriptions().at(GetParam());
  ASSERT_FALSE(sd.description.built_in) << test::missing_entry_line(sd.entry);
  ASSERT_FALSE(sd.description.speaks_ansi()) << sd.name;
  std::mt19937 random(4099 + static_cast<unsigned>(GetParam()));
  for (int session = 0; session < 12; ++session) {
    std::vector<std::uint8_t> data(300 + random() % 1200);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string why = run_session(sd, data);
    ASSERT_EQ(why, "") << sd.name << ", session " << session;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OwnStringsProperty,
    ::testing::Range<std::size_t>(0, terminal_test::own_string_descriptions().size()),
    [](const auto& info) {
      std::string name = terminal_test::own_string_descriptions()[info.param].name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(PresenterProperty, EntriesAreReadFromTheDatabase) {
  // The database's entries, not the built-in description.
  for (const std::string& name : terminal_test::entry_names())
    EXPECT_FALSE(read_entry(name.c_str(), nullptr).description.built_in)
        << test::missing_entry_line(name);
}

TEST(PresenterProperty, AResetEmulatorShowsNothingOfTheLastSessionOnEitherScreen) {
  // Sessions share one emulator per description, reset between them: what one drew on
  // either screen must not be taken for the next one's drawing. The switch is DECSET 1047,
  // which keeps the alternate screen's cells from one visit to the next.
  const TerminalDescription d = read_entry("xterm-256color", nullptr).description;
  ASSERT_FALSE(d.built_in) << test::missing_entry_line("xterm-256color");
  const std::string to_alternate = "\x1b[?1047h", to_main = "\x1b[?1047l";
  struct Case {
    const char* what;
    std::string bytes;  // the last session's
  };
  const Case cases[] = {
      {"text on both screens, left on the main one", "main" + to_alternate + "alt" + to_main},
      {"left on the alternate screen", "main" + to_alternate + "alt"},
      {"the main screen only", "main"},
  };
  terminal_test::EmulatedTerminal vt(d, 80, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt.feed(c.bytes);
    vt.reset(80, 24);
    EXPECT_FALSE(vt.alternate());
    for (int r = 1; r <= vt.rows(); ++r) EXPECT_EQ(vt.text(r), "") << "main screen row " << r;
    vt.feed(to_alternate);
    ASSERT_TRUE(vt.alternate());
    for (int r = 1; r <= vt.rows(); ++r) EXPECT_EQ(vt.text(r), "") << "alternate row " << r;
    vt.feed(to_main);
  }
}

}  // namespace
}  // namespace sqf
