#pragma once
// What the benchmark's parts share: the options, the programs under test, their sessions in
// a pseudo-terminal, the figures; then the measurements (measure.cpp) and the report
// (report.cpp).

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "form/catalogue.hpp"
#include "keys/keys.hpp"
#include "support/files.hpp"
#include "support/pty_session.hpp"

namespace sqf::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Position;
using test::read_file;
using test::Session;
using test::SessionOptions;
using test::TempDir;
using test::write_file;

constexpr int screen_rows = form::form_size.rows;
constexpr int screen_columns = form::form_size.columns;

// Long enough for a loaded two-core machine; a wait that runs out marks its figure as failed.
constexpr std::chrono::milliseconds deadline = 10s;
constexpr long long deadline_ns = std::chrono::nanoseconds(deadline).count();

struct Options {
  fs::path sqf_app = SQF_BENCH_APP;
  fs::path title_image = SQF_BENCH_TITLE_IMAGE;
  fs::path raw_echo = SQF_BENCH_RAW_ECHO;
  fs::path empty_cxx = SQF_BENCH_EMPTY_CXX;
  fs::path shim = SQF_BENCH_SHIM;
  fs::path bench_dir = SQF_BENCH_SOURCE_DIR;
  fs::path results = fs::path(SQF_BENCH_SOURCE_DIR) / "RESULTS.md";
  int end_of_line_chars = 60;
  int mid_line_length = 40;  // typed first; Left to its middle; then as many inserted as Lefts
  int paste_chars = 200;
  int latency_chars = 300;
  int latency_line = 50;  // characters per line in the latency run, each line answered by Enter
  int frame_runs = 10;
  int piped_runs = 50;
  int key_quiet_ms = 50;      // a key's output has ended after this long without a byte
  int latency_quiet_ms = 20;  // the same between latency samples
  int frame_quiet_ms = 300;   // the first frame and the paste have ended after this
  fs::path trace;             // if set: every chunk read from every terminal, for checking
  // The driver on one CPU and every program on another, each fixed: a wake-up then never
  // lands on a third CPU that was idle, whose cold caches and idle exit vary from run to run.
  bool pinned = true;
  int driver_cpu = -1;
  int program_cpu = -1;
  bool latency_only = false;        // the side-by-side latency and CPU run alone
  bool decoder_only = false;        // the key decoder's cost per byte alone
  bool startup_only = false;        // the first frames and the instructions to them alone
  bool piped_only = false;          // the piped runs alone
  std::vector<fs::path> also_apps;  // other sqf-app builds to run side by side
};

// The last two CPUs this process may use, for the driver and the programs; false when there
// are fewer than two.
inline bool choose_cpus(Options& options) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.size() < 2) return false;
  options.driver_cpu = cpus[cpus.size() - 2];
  options.program_cpu = cpus.back();
  return true;
}

inline void pin(pid_t pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

inline int program_cpu = -1;  // where open_session puts the programs

// The form's question label `index`, from its catalogue; the peers ask the same ones.
inline std::string_view question_label(size_t index) {
  return sqf::form::questions.at(index).label.text;
}

inline long long now_ns(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// A session's times on the same scale (libstdc++'s steady_clock reads CLOCK_MONOTONIC).
inline long long ns_of(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
// The programs under test.

enum class Prompt {
  before_cursor,  // the label ends where the cursor stands (sqf-app, readline)
  anywhere,       // the label is somewhere on the screen, the cursor in an input box (dialog)
  none,           // no prompt at all (raw echo)
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  Prompt prompt = Prompt::before_cursor;
  bool title_image = false;              // runs in a folder with a copy of SQF-APP.DAT
  bool insert_key = false;               // starts lines in overwrite mode: Ins before inserting
  bool edits = true;                     // an editor, not a plain echo: insertion can be checked
  std::string after_break;               // a key the program waits for after Ctrl-C
  std::string piped_answers;             // standard input of the piped run
  std::vector<std::string> environment;  // over the driver's ("TERM=linux")
  std::string terminal_charset;          // the set the terminal takes (iconv name); empty: UTF-8
  std::string e_acute = "\xc3\xa9";      // é as that terminal sends it
  bool types_e_acute = false;            // the é figure is measured (sqf-app's runs)
};

// The form's questions; the peers ask as many.
inline constexpr int question_count = static_cast<int>(sqf::form::questions.size());

inline std::string answers_with(std::string_view line_end, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text.append("answer").append(std::to_string(i)).append(line_end);
  return text;
}

inline std::vector<Program> programs(const Options& options) {
  const std::string bash = "/bin/bash";
  Program app;
  app.name = "sqf-app";
  app.argv = {options.sqf_app.string()};
  app.title_image = true;
  app.insert_key = true;
  app.types_e_acute = true;
  app.after_break = std::string(1, 'x');  // not = "x": a false -Wrestrict of GCC 12 at -O3
  app.piped_answers = answers_with("\r", question_count + 1);  // and the pause; CR accepts

  Program echo;
  echo.name = "raw_echo";
  echo.argv = {options.raw_echo.string()};
  echo.prompt = Prompt::none;
  echo.edits = false;

  Program readline;
  readline.name = "readline";
  readline.argv = {bash, (options.bench_dir / "peer_readline.sh").string()};
  readline.piped_answers = answers_with("\n", question_count);

  Program dialog;
  dialog.name = "dialog";
  dialog.argv = {bash, (options.bench_dir / "peer_dialog.sh").string()};
  dialog.prompt = Prompt::anywhere;
  dialog.piped_answers = answers_with("\n", question_count);
  return {app, echo, readline, dialog};
}

// sqf-app under other terminals' entries, for the bytes it sends there: the Linux console's,
// PuTTY's, an entry without insert-character, and pcansi's, a code-page-437 terminal (é is
// the byte 0x82 both ways), beside the same entry in UTF-8 for its first frame.
inline std::vector<Program> entry_runs(const Options& options) {
  std::vector<Program> runs;
  for (const char* term : {"linux", "putty", "pcansi"}) {
    Program app = programs(options).front();
    app.name = std::string("sqf-app TERM=") + term;
    app.environment = {std::string("TERM=") + term};
    runs.push_back(app);
  }
  runs.back().terminal_charset = "IBM437";
  runs.back().e_acute = std::string(1, '\x82');  // not = "\x82": GCC 12 -Wrestrict at -O3
  Program utf8 = runs.back();
  utf8.name += " --charset=utf-8";
  utf8.argv.push_back("--charset=utf-8");
  utf8.terminal_charset.clear();
  utf8.e_acute = "\xc3\xa9";
  runs.push_back(utf8);
  return runs;
}

inline std::u32string widen(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

inline std::u32string trim_right(std::u32string text) {
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------------
// One program running in a pseudo-terminal whose output feeds a libvterm screen (the tests'
// session).

inline std::ofstream* trace =
    nullptr;  // --trace: what each program wrote, escaped, one read a line

inline void log_chunk(char direction, std::string_view bytes) {
  *trace << now_ns() / 1000 << ' ' << direction << ' ';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      *trace << "\\e";
    } else if (byte < 32 || byte >= 127 || byte == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      *trace << escaped;
    } else {
      *trace << c;
    }
  }
  *trace << '\n';
}

// The driver's own environment, with TERM and HOME set for the run (no personal settings of
// the peers), no LINES or COLUMNS, and `extra` ("NAME=value") over all.
inline std::vector<std::string> environment_for(const fs::path& folder,
                                                const std::vector<std::string>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos)
      variables[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  variables["TERM"] = "xterm-256color";
  variables["HOME"] = folder.string();
  variables.erase("LINES");
  variables.erase("COLUMNS");
  for (const std::string& entry : extra) {
    const size_t eq = entry.find('=');
    variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  return environment;
}

// `wrapper` runs the program (strace, for example); `environment` adds to the driver's own.
inline std::unique_ptr<Session> open_session(const Program& program, const fs::path& folder,
                                             std::vector<std::string> wrapper = {},
                                             const std::vector<std::string>& environment = {}) {
  SessionOptions options;
  options.argv = std::move(wrapper);
  options.argv.insert(options.argv.end(), program.argv.begin(), program.argv.end());
  options.folder = folder;
  options.columns = screen_columns;
  options.rows = screen_rows;
  std::vector<std::string> extra = program.environment;
  extra.insert(extra.end(), environment.begin(), environment.end());
  options.environment = environment_for(folder, extra);
  options.stderr_on_terminal = true;  // readline and bash draw there
  options.terminal_charset = program.terminal_charset;
  // Short polls: some conditions (the terminal's modes) change without output.
  options.wait_slice = 1ms;
  if (trace != nullptr) options.trace = log_chunk;
  auto session = std::make_unique<Session>(std::move(options));
  // Before the program has read a key; a peer's shell passes it on to what it starts.
  pin(session->pid(), program_cpu);
  return session;
}

// Reads until the condition holds; the time of the read that made it hold, or nothing.
inline std::optional<long long> wait_until(Session& session,
                                           const std::function<bool()>& condition) {
  if (!session.wait_for(condition, deadline)) return std::nullopt;
  return now_ns();
}

// Reads until quiet_ms pass without a byte.
inline void drain(Session& session, int quiet_ms) {
  session.wait_quiet(std::chrono::milliseconds(quiet_ms), deadline);
}

inline bool echo_off(const Session& session) {
  return (session.termios_now().c_lflag & ECHO) == 0;
}

inline bool contains_text(const Session& session, const std::u32string& text) {
  return session.screen().contains(text);
}

// Ctrl-C, then the key the program waits for, then its exit. False if it had to be killed.
// The key is repeated: a program may drop keys typed just after the break on purpose.
inline bool finish(Session& session, const Program& program) {
  session.send("\x03");
  const long long give_up = now_ns() + deadline_ns;
  long long next_key = 0;
  while (now_ns() < give_up) {
    if (!session.running()) return true;
    if (!program.after_break.empty() && now_ns() >= next_key &&
        contains_text(session, U"Press any key")) {
      session.send(program.after_break);
      next_key = now_ns() + 200'000'000LL;
    }
    session.read_for(20ms);
  }
  return false;
}

// The prompt of question `index` is shown and the program waits for typing.
inline bool prompt_shown(const Session& session, const Program& program, size_t index) {
  if (!echo_off(session)) return false;
  switch (program.prompt) {
    case Prompt::none:
      return true;
    case Prompt::anywhere:
      return contains_text(session, trim_right(widen(question_label(index))));
    case Prompt::before_cursor: {
      const std::u32string label = widen(question_label(index));
      const Position cursor = session.cursor();
      const int before = cursor.column - 1;  // cells left of the cursor
      if (before < static_cast<int>(label.size())) return false;
      const int start = before - static_cast<int>(label.size());
      return session.row_codes(cursor.row).substr(static_cast<size_t>(start), label.size()) ==
             label;
    }
  }
  return false;
}

// A folder for one session, with the title image where the program needs it.
inline std::unique_ptr<TempDir> folder_for(const Program& program, const Options& options) {
  auto folder = std::make_unique<TempDir>("sqf-bench");
  if (program.title_image) fs::copy_file(options.title_image, folder->path() / "SQF-APP.DAT");
  return folder;
}

// Characters typed one by one, cycling through letters; upper case for the inserted ones.
inline char typed_char(int i, bool upper = false) {
  return static_cast<char>((upper ? 'A' : 'a') + i % 26);
}

// Types one character (its bytes in the terminal's set) and waits until it shows where the
// cursor stood and the cursor has moved on. The time from the write to the read that showed
// it, or nothing.
inline std::optional<long long> type_char(Session& session, std::string_view bytes,
                                          char32_t glyph) {
  const Position before = session.cursor();
  const long long sent = now_ns();
  session.send(bytes);
  const auto shown = wait_until(session, [&] {
    return session.cell(before.row, before.column).code == glyph &&
           session.cursor() == Position{before.row, before.column + 1};
  });
  if (!shown) return std::nullopt;
  return *shown - sent;
}

inline std::optional<long long> type_char(Session& session, char c) {
  return type_char(session, std::string(1, c), static_cast<char32_t>(c));
}

// Enter, then the next question's prompt (for the raw echo: the cursor back at column 1).
inline bool next_line(Session& session, const Program& program, size_t next_question) {
  const Position before = session.cursor();
  session.send("\r");
  const auto ready = wait_until(session, [&] {
    if (program.prompt == Prompt::none) return session.cursor() == Position{before.row, 1};
    return prompt_shown(session, program, next_question);
  });
  return ready.has_value();
}

struct Failure {
  std::string what;
};

inline void require(bool ok, std::string what) {
  if (!ok) throw Failure{std::move(what)};
}

// ---------------------------------------------------------------------------------------------
// Results.

struct Figures {
  std::optional<double> eol_bytes_per_char;
  std::optional<double> mid_bytes_per_char;
  std::optional<double> left_bytes;
  std::optional<double> e_acute_bytes;  // é typed at the end of a line
  std::optional<double> insert_key_bytes;
  std::optional<double> paste_bytes;
  std::optional<double> paste_writes_strace;
  std::optional<double> paste_writes_shim;
  std::optional<double> latency_median_us;
  std::optional<double> cpu_per_char_us;
  std::optional<double> cpu_one_cpu_us;  // the same with the programs on the driver's CPU
  std::optional<double> latency_p95_us;
  std::optional<double> frame_label_ms;
  std::optional<double> frame_settled_ms;
  std::optional<double> frame_bytes;
  std::optional<double> startup_minstr;  // millions of instructions from exec to the first frame
  std::optional<double> piped_wall_ms;
  std::optional<double> piped_rss_kib;
  std::optional<double> piped_rss_max_kib;
  std::optional<double> decoder_letters_ns;  // the key decoder alone, in this process
  std::optional<double> decoder_sequence_ns;
  std::vector<std::string> failures;  // measurements that did not run to their end
  std::vector<std::string> notes;     // what else was seen
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest-rank percentile.
inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t rank =
      static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// Programs that do nothing, for the piped runs: the cost of starting a process at all, and of
// starting one linked like sqf-app (C++ runtime, libtinfo).
struct Reference {
  std::string name;
  fs::path path;
};

std::vector<Reference> references(const Options& options);

// The measurements, each in a fresh session of its own.
void measure_keys(const Program& program, const Options& options, Figures& figures);
void measure_paste(const Program& program, const Options& options, Figures& figures);
void measure_frame(const Program& program, const Options& options, Figures& figures);
// sqf-app's instructions from exec to its first frame, counted by callgrind.
void measure_instructions(const Program& program, const Options& options, Figures& figures);
// `one_cpu`: the programs on the driver's CPU, only their CPU time kept.
void measure_latency(const std::vector<Program>& all, const Options& options,
                     std::map<std::string, Figures>& figures, bool one_cpu = false);
void measure_piped(const std::vector<Program>& all, const std::vector<Reference>& references,
                   std::map<std::string, Figures>& figures, const Options& options);

// The key decoder's cost per byte, in this process.
void measure_decoder(Figures& figures);

bool have_strace();
std::string first_line_of(
    const std::string& command);  // what the command prints first  // the paste's write count comes
                                  // from strace where it is installed

// The report in Markdown, and the parts of it that the command line prints.
std::string format(std::optional<double> value, int decimals);
std::string report(const std::vector<std::string>& names, const std::vector<std::string>& entries,
                   const std::map<std::string, Figures>& figures, const Options& options);
int usage();

}  // namespace sqf::bench
