// The pty session itself, against plain shell commands: what the end-to-end tests and the
// benchmark rely on.

#include <gtest/gtest.h>
#include <signal.h>

#include "support/files.hpp"
#include "support/pty_session.hpp"

namespace sqf::test {
namespace {

// Runs the script under /bin/sh -c. The result is returned by value, so a test can add a pipe,
// files, a trace or a size limit before it builds the Session. The default size of 80 by 25 is
// what the row width and stty size checks below count on.
SessionOptions shell(std::string script, int columns = 80, int rows = 25) {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  options.columns = columns;
  options.rows = rows;
  return options;
}

TEST(PtyHarness, ReadsTextColoursAndCursorFromTheEmulator) {
  // The closing read keeps the shell alive until a key comes, so the checks look at a screen that
  // no longer changes. Z lands on row 3, column 5, which leaves the cursor on column 6.
  Session s(shell(R"(printf 'ab\033[97;40mW\033[90mD\033[5;37mB\033[0m\r\n\033[3;5HZ'; read x)"));
  ASSERT_TRUE(s.wait_for_text(3, "    Z")) << s.dump();
  EXPECT_EQ(s.row_text(1), "abWDB");
  EXPECT_EQ(s.cursor(), (Position{3, 6}));
  EXPECT_EQ(s.cell(1, 1).fg, Colour{});
  // SGR 97 is bright white, palette 8 + 7 = 15, and SGR 90 is bright black, 8 + 0 = 8. The plain
  // 37 further on stays at 7, with blink coming from its own attribute.
  EXPECT_EQ(s.cell(1, 3).fg, Colour::palette(15));
  EXPECT_EQ(s.cell(1, 3).bg, Colour::palette(0));
  EXPECT_EQ(s.cell(1, 4).fg, Colour::palette(8));
  EXPECT_FALSE(s.cell(1, 4).blink);
  EXPECT_EQ(s.cell(1, 5).fg, Colour::palette(7));
  EXPECT_TRUE(s.cell(1, 5).blink);
  // The cursor only passes over row 2. Unlike row_text, row_codes keeps the blanks at the right
  // end, hence all 80 of them.
  EXPECT_EQ(s.row_codes(2), std::u32string(80, U' '));
  s.send("\r");
  EXPECT_EQ(s.wait_exit(), Exit::with_status(0));
}

TEST(PtyHarness, DecodesUtf8IntoCodePoints) {
  // Six bytes make three cells: octal 342 224 200 is E2 94 80, or U+2500, and 303 251 is C3 A9, or
  // U+00E9.
  Session s(shell(R"(printf '\342\224\200\303\251x'; read x)"));
  ASSERT_TRUE(s.wait_for_text(1, "─éx")) << s.dump();
  EXPECT_EQ(s.cell(1, 1).code, U'\u2500');
  EXPECT_EQ(s.cell(1, 2).code, U'\u00e9');
  // Start and length count columns, not bytes: these two columns come back as three bytes.
  EXPECT_EQ(s.text(1, 2, 2), "éx");
}

// libvterm would loop for ever on a repeat with no character before it (Interix's smcup);
// the emulator drops repeats, also one split between two feeds, and nothing else.
TEST(PtyHarness, EmulatorDropsRepeatsWhole) {
  VtermScreen vt(20, 3);
  vt.feed("\x1b[s\x1b[1b");
  // This feed ends in an open ESC [, which is held. The next one completes it to ESC [ 2 b,
  // dropped, and prints c. Its final ESC then joins "[b", a repeat without a number, also dropped.
  // The cursor move to row 2, column 3 passes because its semicolon ends the run of digits.
  vt.feed("ab\x1b[");
  vt.feed("2bc\x1b");
  vt.feed("[bd\x1b[2;3Hx");
  EXPECT_EQ(vt.row_text(1), "abcd");
  EXPECT_EQ(vt.row_text(2), "  x");
}

TEST(PtyHarness, AlternateScreenKeepsTheMainScreen) {
  // Mode 1049 leaves the cursor where "main" ended, so the script homes it before it writes "alt"
  // on row 1.
  Session s(shell(R"(printf 'main'; printf '\033[?1049h\033[Halt'; read x; printf '\033[?1049l')"));
  ASSERT_TRUE(s.wait_for_text(1, "alt")) << s.dump();
  EXPECT_TRUE(s.on_alternate_screen());
  s.send("\r");
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_FALSE(s.on_alternate_screen());
  EXPECT_EQ(s.row_text(1), "main");
}

TEST(PtyHarness, TracksCursorVisibilityShapeAndBells) {
  Session s(shell(R"(printf '\033[?25l\033[4 q\a\aX'; read x; printf '\033[?25h\033[6 q')"));
  // This has to come before the wait: the script's CSI 4 q turns the starting block into an
  // underline.
  EXPECT_EQ(s.cursor_shape(), CursorLook::block);
  ASSERT_TRUE(s.wait_for_text(1, "X")) << s.dump();
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), CursorLook::underline);
  EXPECT_EQ(s.bells(), 2);
  s.send("\r");
  // The last two sequences are sent after the key, so the closing checks need the output up to the
  // exit.
  ASSERT_TRUE(s.wait_exit());
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), CursorLook::bar);
}

TEST(PtyHarness, TypedKeysReachTheProgram) {
  Session s(shell(R"(read x; printf 'got:%s' "$x")"));
  ASSERT_TRUE(s.wait_for([&] { return s.running(); }));
  s.send("hello\r");
  // The terminal echoes the typed line on row 1, which puts the answer on row 2.
  EXPECT_TRUE(s.wait_for_text(2, "got:hello")) << s.dump();
}

TEST(PtyHarness, PressedKeysAreEncodedAsATerminalSendsThem) {
  Session s(shell(
      R"(stty raw -echo; r=$(dd bs=1 count=14 2>/dev/null | od -An -tx1 | tr -d ' \n'); printf '%s' "$r")"));
  // Until stty has run, the terminal would hold the keys back for a newline and take the backspace
  // as an erase.
  ASSERT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & ICANON) == 0; }));
  s.press(TermKey::left);
  s.press(TermKey::left, ctrl);
  s.press(TermKey::del);
  s.press(TermKey::backspace);
  // The fourteen bytes dd counts are ESC [ D (3), ESC [ 1 ; 5 D (6), ESC [ 3 ~ (4) and 7f (1).
  EXPECT_TRUE(s.wait_for_text(1, "1b5b441b5b313b35441b5b337e7f")) << s.dump();
}

TEST(PtyHarness, ReportsExitStatusAndSignal) {
  Session status(shell("exit 3"));
  EXPECT_EQ(status.wait_exit(), Exit::with_status(3));
  // The shell signals itself through $$, while the third session is signalled by the test, so both
  // ways to die are covered.
  Session killed(shell("kill -TERM $$"));
  EXPECT_EQ(killed.wait_exit(), Exit::by_signal(SIGTERM));
  Session from_outside(shell("read x"));
  ASSERT_TRUE(from_outside.running());
  from_outside.signal(SIGHUP);
  EXPECT_EQ(from_outside.wait_exit(), Exit::by_signal(SIGHUP));
}

TEST(PtyHarness, StandardErrorIsKeptApartFromTheScreen) {
  Session s(shell("printf 'on screen'; printf 'sqf-app: a note\\n' >&2"));
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(s.stderr_text(), "sqf-app: a note\n");
  EXPECT_EQ(s.row_text(1), "on screen");
  EXPECT_EQ(s.output(), "on screen");
  EXPECT_EQ(s.bytes_written(), 9u);
}

TEST(PtyHarness, ComparesEveryTermiosField) {
  Session untouched(shell("true"));
  ASSERT_TRUE(untouched.wait_exit());
  EXPECT_EQ(termios_difference(untouched.termios_before(), untouched.termios_now()), "");

  Session raw(shell("stty raw -echo"));
  ASSERT_TRUE(raw.wait_exit());
  // Raw mode clears line editing and echo in c_lflag, and input translation such as return to
  // newline in c_iflag, so both names must turn up.
  const std::string difference = termios_difference(raw.termios_before(), raw.termios_now());
  EXPECT_NE(difference.find("c_lflag"), std::string::npos) << difference;
  EXPECT_NE(difference.find("c_iflag"), std::string::npos) << difference;

  Session speed(shell("stty 1200"));
  ASSERT_TRUE(speed.wait_exit());
  EXPECT_NE(termios_difference(speed.termios_before(), speed.termios_now()).find("speed"),
            std::string::npos);

  // stty itself reads the two characters ^A as control-A. The interrupt character is entry 0 of
  // c_cc on Linux.
  Session cc(shell("stty intr ^A"));
  ASSERT_TRUE(cc.wait_exit());
  EXPECT_NE(termios_difference(cc.termios_before(), cc.termios_now()).find("c_cc[0]"),
            std::string::npos);
}

TEST(PtyHarness, StandardErrorCanShareTheTerminal) {
  auto options = shell("printf 'out '; printf 'err' >&2; read x");
  options.stderr_on_terminal = true;
  Session s(options);
  ASSERT_TRUE(s.wait_for_text(1, "out err")) << s.dump();
  EXPECT_EQ(s.stderr_text(), "");
}

TEST(PtyHarness, TraceSeesEveryByteBothWays) {
  // Declared ahead of the options and the session, so they outlive the trace callback that refers
  // to them.
  std::string read, written;
  auto options = shell(
      R"(stty -icanon -echo min 7; printf '\033[3;5H\033[6n'; dd bs=7 count=1 2>/dev/null >/dev/null; printf done)");
  options.trace = [&](char direction, std::string_view bytes) {
    (direction == '<' ? read : written) += bytes;
  };
  Session s(options);
  // The emulator's reply to the position report, then a key: the seven bytes dd waits for.
  ASSERT_TRUE(s.wait_for([&] { return written.size() == 6; })) << s.dump();
  // The reply ESC [ 3 ; 5 R is six bytes and min is 7, so dd's single read returns only once this
  // key makes it seven.
  s.send("k");
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(s.row_text(3), "    done");
  EXPECT_EQ(read, s.output());
  EXPECT_EQ(written, "\x1b[3;5Rk");
}

TEST(PtyHarness, WaitQuietReadsUntilTheOutputRests) {
  Session s(shell("printf a; sleep 0.1; printf b; read x"));
  const auto start = std::chrono::steady_clock::now();
  // The pause of 0.1 seconds is shorter than the quiet asked for, so the wait must start over at b
  // and return both letters.
  s.wait_quiet(2s);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_EQ(s.output(), "ab");
  EXPECT_GE(end - start, 2s) << "returned before two quiet seconds";
  EXPECT_LT(s.started_at(), s.last_output_at());
  EXPECT_LE(s.last_output_at() + 2s, end) << "the last byte came at the end of the quiet";
  EXPECT_FALSE(s.read_for(0ms));
}

TEST(PtyHarness, RedirectsStandardInputAndOutputToFiles) {
  TempDir dir;
  write_file(dir / "in", "line one\n");
  // tty looks at standard input, here a file, so it prints "not a tty" and fails; the "|| true"
  // keeps the shell's exit status at 0.
  auto options = shell("cat; printf 'tty:'; tty >&2 || true");
  options.stdin_file = dir / "in";
  options.stdout_file = dir / "out";
  options.folder = dir.path();
  Session s(options);
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(read_file(dir / "out"), "line one\ntty:");
  EXPECT_EQ(s.stderr_text(), "not a tty\n");
  EXPECT_EQ(s.bytes_written(), 0u);
}

TEST(PtyHarness, StandardInputFromAPipe) {
  auto options = shell(R"(while read x; do printf '[%s]' "$x"; done; printf 'end')");
  options.stdin_pipe = true;
  Session s(options);
  s.write_stdin("a\nb\n");
  ASSERT_TRUE(s.wait_for_text(1, "[a][b]")) << s.dump();
  // The loop has used both lines and is waiting in read. Closing the pipe gives it the end of file
  // that lets it print "end".
  s.close_stdin();
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(s.row_text(1), "[a][b]end");
}

TEST(PtyHarness, NoTerminalMeansNoControllingTerminal) {
  // Opening /dev/tty fails for a process without a controlling terminal. The parentheses confine
  // that failure to a subshell, since a failed redirection on ":" may end a POSIX shell.
  auto options = shell(R"(cat; if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi)");
  options.no_terminal = true;
  options.stdin_pipe = true;
  Session s(options);
  s.write_stdin("piped\n");
  s.close_stdin();
  ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
  EXPECT_EQ(s.stdout_text(), "piped\nnone\n");
}

TEST(PtyHarness, FileSizeLimitCutsWritesAndLeavesSigxfszAtItsDefault) {
  {
    SCOPED_TRACE("the default action ends the process at the limit");
    TempDir dir;
    SessionOptions options;
    // Run without a shell in between, so the exit that is read belongs to the process that hit the
    // limit.
    options.argv = {"/usr/bin/head", "-c", "5000", "/dev/zero"};
    options.stdout_file = dir / "big";
    options.file_size_limit = 1000;
    Session s(options);
    EXPECT_EQ(s.wait_exit(), Exit::by_signal(SIGXFSZ));
    EXPECT_EQ(read_file(dir / "big")->size(), 1000u);
  }
  {
    SCOPED_TRACE("with the signal ignored the write fails instead");
    TempDir dir;
    // An ignored signal stays ignored across exec, so head sees a failed write and reports it. The
    // echo that follows succeeds, which makes the shell's own status 0.
    auto options = shell("trap '' XFSZ; head -c 5000 /dev/zero > big; echo $? >&2");
    options.folder = dir.path();
    options.file_size_limit = 1000;
    Session s(options);
    ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
    EXPECT_EQ(read_file(dir / "big")->size(), 1000u);
    EXPECT_NE(s.stderr_text().find("File too large"), std::string::npos) << s.stderr_text();
  }
}

TEST(PtyHarness, TellsWhetherAutowrapWasLeftOn) {
  const struct {
    const char* script;
    bool on;
  } cases[] = {
      {"printf '\\033[?7l'", false}, {"printf '\\033[?7l\\033[?7h'", true}, {"true", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Session s(shell(c.script));
    ASSERT_EQ(s.wait_exit(), Exit::with_status(0));
    EXPECT_EQ(s.autowrap_left_on(), c.on);
  }
}

TEST(PtyHarness, ResizeReachesThePtyAndTheEmulator) {
  Session s(shell("stty size; read x; stty size; read x"));
  ASSERT_TRUE(s.wait_for_text(1, "25 80")) << s.dump();
  // resize takes columns first, while stty prints rows first: 100, 50 shows as "50 100". It lands
  // on row 3 because the echoed return uses up row 2.
  s.resize(100, 50);
  EXPECT_EQ(s.rows(), 50);
  s.send("\r");
  EXPECT_TRUE(s.wait_for_text(3, "50 100")) << s.dump();
  EXPECT_EQ(s.row_codes(3).size(), 100u);
}

TEST(PtyHarness, AnswersACursorPositionReport) {
  Session s(shell(
      R"(stty -icanon -echo min 6; printf '\033[3;5H\033[6n'; r=$(dd bs=6 count=1 2>/dev/null | od -An -c | tr -d ' '); printf '\033[1;1H%s' "$r")"));
  EXPECT_TRUE(s.wait_for_text(1, "033[3;5R")) << s.dump();
}

TEST(PtyHarness, WaitForGivesUpAtItsDeadlineOrWhenTheProcessHasEnded) {
  Session running(shell("read x"));
  EXPECT_FALSE(running.wait_for_text(1, "never", 1, 200ms));
  EXPECT_TRUE(running.running());
  Session ended(shell("printf done"));
  const auto start = std::chrono::steady_clock::now();
  // No deadline is passed, so only noticing the end of the process can bring this back in under
  // half the default one.
  EXPECT_FALSE(ended.wait_for_text(1, "never"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, default_deadline / 2);
  EXPECT_EQ(ended.row_text(1), "done");
}

}  // namespace
}  // namespace sqf::test
