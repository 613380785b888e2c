// The key sources: standard input as bytes, and the keyboard's terminal on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drawing/presenter.hpp"
#include "editor/line_input.hpp"
#include "io/write_all.hpp"
#include "pty_pair.hpp"
#include "screen/screen.hpp"
#include "support/recording_stdout.hpp"
#include "support/screen_text.hpp"
#include "support/script_keys.hpp"
#include "terminal/event_loop.hpp"
#include "terminal/key_sources.hpp"
#include "terminal/output.hpp"
#include "terminal/raw_mode.hpp"

namespace sqf {
namespace {

using terminal_test::Pty;

using test::tall_screen_with_text;
// ---------------------------------------------------------------------------------------
// Key sources

TEST(StreamKeys, BytesActAsTheKeysOfTheSameCode) {
  struct Case {
    std::uint8_t byte;
    Key key;
  };
  const Case cases[] = {
      {13, {KeyName::character, 13}}, {10, {KeyName::character, 10}},
      {3, {KeyName::character, 3}},   {27, {KeyName::character, 27}},
      {1, {KeyName::character, 1}},   {254, {KeyName::bell, 0}},
      {0, {KeyName::literal, 254}},   {255, {KeyName::literal, 255}},
      {253, {KeyName::literal, 253}}, {32, {KeyName::literal, 32}},
      {127, {KeyName::literal, 127}}, {'a', {KeyName::literal, 'a'}},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of_stream_byte(c.byte), c.key) << int(c.byte);
}

TEST(StreamKeys, ReadsAPipeToItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  test::Fd read_end(fds[0]);
  test::Fd write_end(fds[1]);
  EventLoop loop;
  StreamKeySource keys(read_end.get(), loop);
  EXPECT_FALSE(keys.key_waiting());
  ASSERT_TRUE(write_all(write_end.get(), std::string("ab\r\0", 4)));
  EXPECT_TRUE(keys.key_waiting());
  EXPECT_EQ(keys.wait_key(), (Key{KeyName::literal, 'a'}));
  EXPECT_EQ(keys.wait_key(), (Key{KeyName::literal, 'b'}));
  EXPECT_EQ(keys.wait_key(), (Key{KeyName::character, 13}));
  EXPECT_EQ(keys.wait_key(), (Key{KeyName::literal, 254}));
  write_end.reset();
  EXPECT_EQ(keys.wait_key(), std::nullopt);
  EXPECT_EQ(keys.wait_key(), std::nullopt);
}

// The keyboard's terminal as a key source reads it: a pty whose slave is in raw mode.
class TerminalKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.slave);
    if (std::optional<RawMode> entered = RawMode::enter(pty.slave.get()))
      raw.emplace(std::move(*entered));
    ASSERT_TRUE(raw);
  }

  Pty pty{80, 43};
  std::optional<RawMode> raw;
  EventLoop loop;
};

TEST_F(TerminalKeys, PasteIsTakenWithoutShowingInBetweenAndTypeaheadIsDropped) {
  TerminalKeySource keys(pty.slave.get(), loop, {});
  Screen screen;
  test::CountingDisplay display;
  test::RecordingStdout out;
  LineInput input(screen, keys, display, out, [] { FAIL() << "no break"; });
  const std::string paste(200, 'p');
  ASSERT_TRUE(write_all(pty.master.get(), paste + "\r"));
  EXPECT_EQ(input.read_line(), paste);
  // A pty may hand over a paste in pieces; the screen is shown only where none is there.
  EXPECT_LE(display.shown, 1);
  EXPECT_FALSE(keys.key_waiting());

  ASSERT_TRUE(write_all(pty.master.get(), "xyz"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!keys.key_waiting() && std::chrono::steady_clock::now() < deadline) usleep(1000);
  keys.discard_typeahead();
  EXPECT_FALSE(keys.key_waiting());
}

TEST_F(TerminalKeys, LoneEscapeArrivesAfterTheTimeout) {
  TerminalKeySource keys(pty.slave.get(), loop, {});
  ASSERT_TRUE(write_all(pty.master.get(), "\x1b"));
  const std::optional<Key> key = keys.wait_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (Key{KeyName::character, 27}));
}

// The keys that a terminal sends after `bytes`, as the key source reads them from a pty.
std::vector<Key> keys_after(Pty& pty, TerminalKeySource& keys, const std::string& bytes,
                            std::size_t count) {
  EXPECT_TRUE(write_all(pty.master.get(), bytes));
  std::vector<Key> got;
  while (got.size() < count) got.push_back(*keys.wait_key());
  EXPECT_FALSE(keys.key_waiting()) << "only " << count << " keys";
  return got;
}

TEST_F(TerminalKeys, PuttyIsKnownByItsNameOrItsAnswerAndItsCtrlArrowsFollowTheCursorKeyMode) {
  const Key left{KeyName::left}, ctrl_left{KeyName::left, 0, mod_ctrl};
  const Key right{KeyName::right}, ctrl_right{KeyName::right, 0, mod_ctrl};
  {
    TerminalKeySource keys(pty.slave.get(), loop, {});
    EXPECT_EQ(keys_after(pty, keys, "\x1bOD\x1b[>0;100;0c\x1bOC", 2),
              (std::vector<Key>{left, right}));
    EXPECT_FALSE(keys.putty()) << "another terminal's answer";
    // PuTTY's answer, then keys in the same read and in the next
    EXPECT_EQ(keys_after(pty, keys, "\x1b[>0;136;0c\x1bOD\x1b[D", 2),
              (std::vector<Key>{ctrl_left, left}));
    EXPECT_TRUE(keys.putty());
    EXPECT_EQ(keys_after(pty, keys, "\x1bOC", 1), (std::vector<Key>{ctrl_right}));
    // smkx switched the cursor keys to application mode, rmkx back
    keys.set_cursor_keys(CursorKeys::application);
    EXPECT_EQ(keys_after(pty, keys, "\x1bOD\x1b[D\x1b[C", 3),
              (std::vector<Key>{left, ctrl_left, ctrl_right}));
    keys.set_cursor_keys(CursorKeys::normal);
    EXPECT_EQ(keys_after(pty, keys, "\x1bOD\x1b[D", 2), (std::vector<Key>{ctrl_left, left}));
  }
  TerminalKeySource named(pty.slave.get(), loop, {}, true);
  EXPECT_EQ(keys_after(pty, named, "\x1bOD\x1b[C", 2), (std::vector<Key>{ctrl_left, right}));
}

TEST_F(TerminalKeys, AnEscBeforeTheAnswerWaitsForItUntilTheAnswerIsOverdue) {
  TerminalKeySource keys(pty.slave.get(), loop, {});
  keys.asked_terminal();
  // The answer split after its Esc, the rest longer than the Esc timeout later.
  ASSERT_TRUE(write_all(pty.master.get(), "\x1b"));
  pollfd readable{pty.slave.get(), POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 10000), 1);
  EXPECT_FALSE(keys.key_waiting());  // the Esc has been read
  usleep(3 * KeyDecoder::esc_timeout_ms * 1000);
  EXPECT_FALSE(keys.key_waiting());
  EXPECT_EQ(keys_after(pty, keys, "[>0;136;0cx", 1), (std::vector<Key>{{KeyName::character, 'x'}}));
  EXPECT_TRUE(keys.putty());

  // Asked, and no answer comes: an Esc is a key again once the answer is overdue.
  TerminalKeySource silent(pty.slave.get(), loop, {});
  silent.asked_terminal();
  EXPECT_EQ(keys_after(pty, silent, "\x1b", 1), (std::vector<Key>{{KeyName::character, 27}}));
}

TEST_F(TerminalKeys, PasteIntoAnAnswerIsDrawnInOneWrite) {
  Screen screen;
  screen.set_size_check([](int, int) { return true; });
  tall_screen_with_text(screen);
  screen.print_text("Board Name: ");
  int writes = 0;
  Presenter presenter(conservative_ansi("ansi"), {80, 43, false},
                      [&](std::string_view) { ++writes; });
  const std::string paste = std::string(200, 'q') + "\r";
  // The paste arrives while line input waits for its first key.
  bool pasted = false;
  test::CountingDisplay display;
  display.on_show = [&] {
    presenter.flush(screen);
    if (!pasted) pasted = static_cast<bool>(write_all(pty.master.get(), paste));
  };
  TerminalKeySource keys(pty.slave.get(), loop, {});
  test::RecordingStdout out;
  LineInput input(screen, keys, display, out, [] { FAIL() << "no break"; });
  const int before = writes;
  EXPECT_EQ(input.read_line(), std::string(200, 'q'));
  presenter.flush(screen);
  // The wait before the paste and the one flush that shows it.
  EXPECT_LE(writes - before, 2);
}

}  // namespace
}  // namespace sqf
