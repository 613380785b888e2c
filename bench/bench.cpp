// Benchmark driver. Runs sqf-app, a raw-mode echo (the floor) and two peers (GNU readline and
// dialog asking the same questions) in pseudo-terminals of 80 x 43, measures them all the same
// way, then runs them with the answers piped in and no terminal. Prints the figures and writes
// them, with the machine they were measured on, as a Markdown report.
//
// Every figure comes from a run made here; nothing is carried over from earlier runs.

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
#include <utility>
#include <vector>

#include "keys/keys.hpp"
#include "support/files.hpp"
#include "support/pty_session.hpp"

namespace sqf::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Position;
using test::read_file;
using test::Session;
using test::SessionOptions;
using test::TempDir;
using test::write_file;

constexpr int screen_rows = 43;
constexpr int screen_columns = 80;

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
  std::vector<fs::path> also_apps;  // other sqf-app builds to run side by side
};

// The last two CPUs this process may use, for the driver and the programs; false when there
// are fewer than two.
bool choose_cpus(Options& options) {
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

void pin(pid_t pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

int program_cpu = -1;  // where open_session puts the programs

// The form's question labels, in order; the peers ask the same ones.
constexpr std::array<std::string_view, 18> questions = {
    "Board Name: ",
    "Board Number: ",
    "Software: ",
    "Affiliations: ",
    "Modem Specs: ",
    "Networks: ",
    "How long has your board been up? ",
    "Percentage of board dedicated to art: ",
    "Sysop Name: ",
    "Real Name: ",
    "Area Code: ",
    "Voice Number: ",
    "Location: ",
    "1: ",
    "2: ",
    "3: ",
    "4: ",
    "5: ",
};

long long now_ns(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// A session's times on the same scale (libstdc++'s steady_clock reads CLOCK_MONOTONIC).
long long ns_of(std::chrono::steady_clock::time_point at) {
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

std::string answers_with(std::string_view line_end, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "answer" + std::to_string(i) + std::string(line_end);
  return text;
}

std::vector<Program> programs(const Options& options) {
  const std::string bash = "/bin/bash";
  Program app;
  app.name = "sqf-app";
  app.argv = {options.sqf_app.string()};
  app.title_image = true;
  app.insert_key = true;
  app.types_e_acute = true;
  app.after_break = "x";
  app.piped_answers = answers_with("\r", 19);  // 18 answers and the closing pause; CR accepts

  Program echo;
  echo.name = "raw_echo";
  echo.argv = {options.raw_echo.string()};
  echo.prompt = Prompt::none;
  echo.edits = false;

  Program readline;
  readline.name = "readline";
  readline.argv = {bash, (options.bench_dir / "peer_readline.sh").string()};
  readline.piped_answers = answers_with("\n", 18);

  Program dialog;
  dialog.name = "dialog";
  dialog.argv = {bash, (options.bench_dir / "peer_dialog.sh").string()};
  dialog.prompt = Prompt::anywhere;
  dialog.piped_answers = answers_with("\n", 18);
  return {app, echo, readline, dialog};
}

// sqf-app under other terminals' entries, for the bytes it sends there: the Linux console's,
// and PuTTY's, an entry without insert-character.
std::vector<Program> entry_runs(const Options& options) {
  std::vector<Program> runs;
  for (const char* term : {"linux", "putty", "pcansi"}) {
    Program app = programs(options).front();
    app.name = std::string("sqf-app TERM=") + term;
    app.environment = {std::string("TERM=") + term};
    runs.push_back(app);
  }
  // pcansi is a code-page-437 terminal: é is the byte 0x82 both ways. The same entry in
  // UTF-8 is the comparison for its first frame.
  runs.back().terminal_charset = "IBM437";
  runs.back().e_acute = "\x82";
  Program utf8 = runs.back();
  utf8.name += " --charset=utf-8";
  utf8.argv.push_back("--charset=utf-8");
  utf8.terminal_charset.clear();
  utf8.e_acute = "\xc3\xa9";
  runs.push_back(utf8);
  return runs;
}

std::u32string widen(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

std::u32string trim_right(std::u32string text) {
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------------
// One program running in a pseudo-terminal whose output feeds a libvterm screen (the tests'
// session).

std::ofstream* trace = nullptr;  // --trace: what each program wrote, escaped, one read a line

void log_chunk(char direction, std::string_view bytes) {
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
std::vector<std::string> environment_for(const fs::path& folder,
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
std::unique_ptr<Session> open_session(const Program& program, const fs::path& folder,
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
std::optional<long long> wait_until(Session& session, const std::function<bool()>& condition) {
  if (!session.wait_for(condition, deadline)) return std::nullopt;
  return now_ns();
}

// Reads until quiet_ms pass without a byte.
void drain(Session& session, int quiet_ms) {
  session.wait_quiet(std::chrono::milliseconds(quiet_ms), deadline);
}

bool echo_off(const Session& session) {
  return (session.termios_now().c_lflag & ECHO) == 0;
}

bool contains_text(const Session& session, const std::u32string& text) {
  return session.screen().contains(text);
}

// Ctrl-C, then the key the program waits for, then its exit. False if it had to be killed.
// The key is repeated: a program may drop keys typed just after the break on purpose.
bool finish(Session& session, const Program& program) {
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
bool prompt_shown(const Session& session, const Program& program, size_t index) {
  if (!echo_off(session)) return false;
  switch (program.prompt) {
    case Prompt::none:
      return true;
    case Prompt::anywhere:
      return contains_text(session, trim_right(widen(questions.at(index))));
    case Prompt::before_cursor: {
      const std::u32string label = widen(questions.at(index));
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
std::unique_ptr<TempDir> folder_for(const Program& program, const Options& options) {
  auto folder = std::make_unique<TempDir>("sqf-bench");
  if (program.title_image) fs::copy_file(options.title_image, folder->path() / "SQF-APP.DAT");
  return folder;
}

// Characters typed one by one, cycling through letters; upper case for the inserted ones.
char typed_char(int i, bool upper = false) {
  return static_cast<char>((upper ? 'A' : 'a') + i % 26);
}

// Types one character (its bytes in the terminal's set) and waits until it shows where the
// cursor stood and the cursor has moved on. The time from the write to the read that showed
// it, or nothing.
std::optional<long long> type_char(Session& session, std::string_view bytes, char32_t glyph) {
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

std::optional<long long> type_char(Session& session, char c) {
  return type_char(session, std::string(1, c), static_cast<char32_t>(c));
}

// Enter, then the next question's prompt (for the raw echo: the cursor back at column 1).
bool next_line(Session& session, const Program& program, size_t next_question) {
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

void require(bool ok, std::string what) {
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
  std::optional<double> piped_wall_ms;
  std::optional<double> piped_rss_kib;
  std::optional<double> piped_rss_max_kib;
  std::optional<double> decoder_letters_ns;  // the key decoder alone, in this process
  std::optional<double> decoder_sequence_ns;
  std::vector<std::string> failures;  // measurements that did not run to their end
  std::vector<std::string> notes;     // what else was seen
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest-rank percentile.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t rank =
      static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// ---------------------------------------------------------------------------------------------
// The measurements. Each runs in a fresh session of its own.

void finish_session(Session& session, const Program& program, Figures& figures,
                    std::string_view step) {
  if (!finish(session, program))
    figures.failures.push_back(std::string(step) + ": did not end after Ctrl-C; killed");
}

void start(Session& session, const Program& program, const Options& options) {
  require(wait_until(session, [&] { return prompt_shown(session, program, 0); }).has_value(),
          "first prompt never appeared");
  drain(session, options.frame_quiet_ms);
}

// Bytes for characters typed at the end of a line, and for Left and insertion in its middle.
void measure_keys(const Program& program, const Options& options, Figures& figures) {
  auto folder = folder_for(program, options);
  const auto spawned = open_session(program, folder->path());
  Session& session = *spawned;
  try {
    start(session, program, options);

    long long before = session.bytes_written();
    for (int i = 0; i < options.end_of_line_chars; ++i) {
      require(type_char(session, typed_char(i)).has_value(), "end-of-line echo missing");
      drain(session, options.key_quiet_ms);
    }
    figures.eol_bytes_per_char =
        static_cast<double>(session.bytes_written() - before) / options.end_of_line_chars;
    if (program.types_e_acute) {
      // After the typed line, within the row (the line ends in column 72).
      constexpr int count = 5;
      before = session.bytes_written();
      for (int i = 0; i < count; ++i) {
        require(type_char(session, program.e_acute, U'é').has_value(), "é echo missing");
        drain(session, options.key_quiet_ms);
      }
      figures.e_acute_bytes = static_cast<double>(session.bytes_written() - before) / count;
    }

    require(next_line(session, program, 1), "second prompt never appeared");
    drain(session, options.key_quiet_ms);
    std::string line;
    for (int i = 0; i < options.mid_line_length; ++i) {
      line += typed_char(i);
      require(type_char(session, typed_char(i)).has_value(), "echo missing");
      drain(session, options.key_quiet_ms);
    }
    const int lefts = options.mid_line_length / 2;
    before = session.bytes_written();
    for (int i = 0; i < lefts; ++i) {
      const Position at = session.cursor();
      session.press(test::Key::left);
      require(wait_until(session,
                         [&] {
                           return session.cursor() == Position{at.row, at.column - 1};
                         })
                  .has_value(),
              "Left did not move the cursor");
      drain(session, options.key_quiet_ms);
    }
    figures.left_bytes = static_cast<double>(session.bytes_written() - before) / lefts;

    if (program.insert_key) {
      before = session.bytes_written();
      session.press(test::Key::insert);
      drain(session, options.frame_quiet_ms);
      figures.insert_key_bytes = static_cast<double>(session.bytes_written() - before);
    }
    std::string inserted;
    before = session.bytes_written();
    for (int i = 0; i < lefts; ++i) {
      inserted += typed_char(i, true);
      require(type_char(session, typed_char(i, true)).has_value(), "mid-line echo missing");
      drain(session, options.key_quiet_ms);
    }
    figures.mid_bytes_per_char = static_cast<double>(session.bytes_written() - before) / lefts;
    // The insertion must really have pushed the tail right, or the figure means nothing.
    const std::string expected = line.substr(0, line.size() - static_cast<size_t>(lefts)) +
                                 inserted + line.substr(line.size() - static_cast<size_t>(lefts));
    if (program.edits)
      require(contains_text(session, widen(expected)), "the line after insertion is not as typed");
  } catch (const Failure& failure) {
    figures.failures.push_back("keys: " + failure.what);
  }
  finish_session(session, program, figures, "keys");
}

// Writes to a terminal in a strace log (-f -y -ttt) between two wall-clock times.
std::optional<int> strace_writes(const fs::path& log, long long from_ns, long long to_ns) {
  std::ifstream in(log);
  if (!in) return std::nullopt;
  int count = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string pid, stamp;
    fields >> pid >> stamp;
    const size_t call =
        line.find(" write(") != std::string::npos ? line.find(" write(") : line.find(" writev(");
    if (call == std::string::npos) continue;
    const size_t path = line.find('<', call);
    const std::string_view target =
        path == std::string::npos ? std::string_view{} : std::string_view(line).substr(path + 1);
    if (!target.starts_with("/dev/pts/") && !target.starts_with("/dev/tty")) continue;
    const long long at = std::llround(std::stod(stamp) * 1e9);
    if (at >= from_ns && at <= to_ns) ++count;
  }
  return count;
}

int shim_writes(const fs::path& log, long long from_ns, long long to_ns) {
  std::ifstream in(log);
  int count = 0;
  long long at = 0;
  int fd = 0;
  long bytes = 0;
  while (in >> at >> fd >> bytes)
    if (at >= from_ns && at <= to_ns) ++count;
  return count;
}

bool have_strace() {
  return access("/usr/bin/strace", X_OK) == 0;
}

// A 200-character paste written to the terminal in one write: its bytes and write calls.
void measure_paste(const Program& program, const Options& options, Figures& figures) {
  auto folder = folder_for(program, options);
  const fs::path logs = fs::temp_directory_path() / ("sqf-bench-logs-" + std::to_string(getpid()));
  fs::create_directories(logs);
  const fs::path strace_log = logs / "strace.log";
  const fs::path shim_log = logs / "shim.log";
  std::vector<std::string> wrapper;
  std::vector<std::string> environment = {"LD_PRELOAD=" + options.shim.string(),
                                          "SQF_BENCH_WRITE_LOG=" + shim_log.string()};
  if (have_strace()) {
    wrapper = {"/usr/bin/strace",  "-f", "-y", "-ttt", "-e", "trace=write,writev", "-o",
               strace_log.string()};
    for (const std::string& entry : environment) {
      wrapper.push_back("-E");
      wrapper.push_back(entry);
    }
    environment.clear();
  }
  {
    const auto spawned = open_session(program, folder->path(), wrapper, environment);
    Session& session = *spawned;
    try {
      start(session, program, options);
      std::string paste;
      for (int i = 0; i < options.paste_chars - 1; ++i) paste += typed_char(i);
      paste += '!';
      const long long before = session.bytes_written();
      const long long from_mono = now_ns();
      const long long from_real = now_ns(CLOCK_REALTIME);
      session.send(paste);
      require(wait_until(session,
                         [&] {
                           const Position cursor = session.cursor();
                           return session.cell(cursor.row, cursor.column - 1).code == U'!';
                         })
                  .has_value(),
              "the end of the paste never showed");
      drain(session, options.frame_quiet_ms);
      // The program is idle again: every write up to now belongs to the paste.
      const long long to_mono = now_ns();
      const long long to_real = now_ns(CLOCK_REALTIME);
      figures.paste_bytes = static_cast<double>(session.bytes_written() - before);
      figures.paste_writes_shim = shim_writes(shim_log, from_mono, to_mono);
      if (have_strace()) {
        // strace's log is complete once the program has ended; read it after the finish.
        finish_session(session, program, figures, "paste");
        if (const auto count = strace_writes(strace_log, from_real, to_real))
          figures.paste_writes_strace = *count;
      } else {
        finish_session(session, program, figures, "paste");
      }
    } catch (const Failure& failure) {
      figures.failures.push_back("paste: " + failure.what);
      finish_session(session, program, figures, "paste");
    }
  }
  std::error_code ignored;
  fs::remove_all(logs, ignored);
}

// CPU time that the process and its children have run, in nanoseconds (the scheduler's own
// count, finer than ticks): a peer run by a wrapper shell counts as itself.
std::optional<double> cpu_ns(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  std::ifstream schedstat(task + "/schedstat");
  double ns = 0;
  if (!(schedstat >> ns)) return std::nullopt;
  std::ifstream children(task + "/children");
  for (pid_t child = 0; children >> child;)
    if (const std::optional<double> theirs = cpu_ns(child)) ns += *theirs;
  return ns;
}

// Echo latency of single characters typed at the end of a line, in lines answered by Enter.
// All programs run side by side and take one character each in turn (the first of a round
// moving on each time), so that the machine's changing load falls on all of them alike.
// `one_cpu`: the programs share the driver's CPU, and only their CPU time is kept (for
// comparison: the driver's work then evicts their code and data between keys).
void measure_latency(const std::vector<Program>& all, const Options& options,
                     std::map<std::string, Figures>& figures, bool one_cpu = false) {
  program_cpu = one_cpu ? options.driver_cpu : options.program_cpu;
  struct Subject {
    const Program* program;
    std::unique_ptr<TempDir> folder;
    std::unique_ptr<Session> session;
    std::vector<double> samples;
    size_t question = 0;
    bool failed = false;
    std::vector<double> cpu_us;  // CPU time of each typed character
    bool cpu_known = true;
  };
  std::vector<Subject> subjects;
  for (const Program& program : all) {
    Subject& subject = subjects.emplace_back();
    subject.program = &program;
    subject.folder = folder_for(program, options);
    subject.session = open_session(program, subject.folder->path());
  }
  auto step = [&](Subject& subject, auto&& action) {
    if (subject.failed) return;
    try {
      action();
    } catch (const Failure& failure) {
      figures[subject.program->name].failures.push_back("latency: " + failure.what);
      subject.failed = true;
    }
  };
  for (Subject& subject : subjects)
    step(subject, [&] { start(*subject.session, *subject.program, options); });
  for (int i = 0; i < options.latency_chars; ++i) {
    for (size_t k = 0; k < subjects.size(); ++k) {
      Subject& subject = subjects[(k + static_cast<size_t>(i)) % subjects.size()];
      step(subject, [&] {
        Session& session = *subject.session;
        if (i > 0 && i % options.latency_line == 0) {
          require(next_line(session, *subject.program, ++subject.question),
                  "next prompt never appeared");
          drain(session, options.latency_quiet_ms);
        }
        const std::optional<double> cpu_before = cpu_ns(session.pid());
        const auto latency = type_char(session, typed_char(i % options.latency_line));
        require(latency.has_value(), "echo missing");
        subject.samples.push_back(static_cast<double>(*latency) / 1000.0);
        drain(session, options.latency_quiet_ms);
        const std::optional<double> cpu_after = cpu_ns(session.pid());
        if (cpu_before && cpu_after)
          subject.cpu_us.push_back((*cpu_after - *cpu_before) / 1000.0);
        else
          subject.cpu_known = false;
      });
    }
  }
  for (Subject& subject : subjects) {
    Figures& mine = figures[subject.program->name];
    if (!subject.failed && one_cpu) {
      if (subject.cpu_known) mine.cpu_one_cpu_us = median(subject.cpu_us);
    } else if (!subject.failed) {
      mine.latency_median_us = median(subject.samples);
      mine.latency_p95_us = percentile(subject.samples, 95);
      if (subject.cpu_known) mine.cpu_per_char_us = median(subject.cpu_us);
    }
    finish_session(*subject.session, *subject.program, mine, "latency");
  }
}

// From spawn to the first prompt on the screen, and to the end of the first frame's output.
void measure_frame(const Program& program, const Options& options, Figures& figures) {
  std::vector<double> label_ms, settled_ms, bytes;
  for (int run = 0; run < options.frame_runs; ++run) {
    auto folder = folder_for(program, options);
    const auto spawned = open_session(program, folder->path());
    Session& session = *spawned;
    const auto shown = wait_until(session, [&] { return prompt_shown(session, program, 0); });
    if (!shown) {
      figures.failures.push_back("frame: first prompt never appeared");
      finish_session(session, program, figures, "frame");
      return;
    }
    drain(session, options.frame_quiet_ms);
    label_ms.push_back(static_cast<double>(*shown - ns_of(session.started_at())) / 1e6);
    const long long settled = std::max(*shown, ns_of(session.last_output_at()));
    settled_ms.push_back(static_cast<double>(settled - ns_of(session.started_at())) / 1e6);
    bytes.push_back(static_cast<double>(session.bytes_written()));
    finish_session(session, program, figures, "frame");
  }
  figures.frame_label_ms = median(label_ms);
  figures.frame_settled_ms = median(settled_ms);
  figures.frame_bytes = median(bytes);
}

// ---------------------------------------------------------------------------------------------
// Piped runs: answers on standard input, output to /dev/null, no controlling terminal.

struct PipedRun {
  bool ok = false;
  double wall_ms = 0;
  double rss_kib = 0;
  int status = 0;
};

PipedRun run_piped(const std::vector<std::string>& argv, const fs::path& folder,
                   const fs::path& input, const fs::path& error_output, bool with_term = true) {
  const long long started = now_ns();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    setsid();
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (with_term)
      setenv("TERM", "xterm-256color", 1);
    else
      unsetenv("TERM");
    setenv("HOME", folder.c_str(), 1);
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(error_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  const long long ended = now_ns();
  return {.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0,
          .wall_ms = static_cast<double>(ended - started) / 1e6,
          .rss_kib = static_cast<double>(usage.ru_maxrss),
          .status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Programs that do nothing, for the piped runs: the cost of starting a process at all, and of
// starting one linked like sqf-app (C++ runtime, libtinfo).
struct Reference {
  std::string name;
  fs::path path;
};

std::vector<Reference> references(const Options& options) {
  return {{"/bin/true", "/bin/true"}, {"empty C++", options.empty_cxx}};
}

struct PipedSubject {
  std::string name;
  std::vector<std::string> argv;
  std::string answers;
  bool reference = false;
  std::vector<double> wall_ms, rss_kib;
  std::string failure;
};

// Runs every subject in turn, N rounds, so that drifts of the machine hit all alike.
void measure_piped(const std::vector<Program>& all, const std::vector<Reference>& references,
                   std::map<std::string, Figures>& figures, const Options& options) {
  std::vector<PipedSubject> subjects;
  for (const Reference& reference : references) {
    PipedSubject& subject = subjects.emplace_back();
    subject.name = reference.name;
    subject.argv = {reference.path.string()};
    subject.reference = true;
  }
  for (const Program& program : all) {
    if (program.prompt == Prompt::none) continue;  // the raw echo needs a terminal by design
    PipedSubject& subject = subjects.emplace_back();
    subject.name = program.name;
    subject.argv = program.argv;
    subject.answers = program.piped_answers;
  }
  TempDir folder("sqf-bench");
  if (fs::exists(options.title_image))
    fs::copy_file(options.title_image, folder.path() / "SQF-APP.DAT");
  for (int round = 0; round < options.piped_runs; ++round) {
    for (PipedSubject& subject : subjects) {
      if (!subject.failure.empty()) continue;
      const fs::path input =
          folder.path() / ("input-" + std::to_string(&subject - subjects.data()));
      if (round == 0) write_file(input, subject.answers);
      // Each run starts from the same files: no application or answers file from the last one.
      fs::remove(folder.path() / "SQF-APP.APP");
      fs::remove(folder.path() / "answers.txt");
      const fs::path errors = folder.path() / "stderr.txt";
      const PipedRun run = run_piped(subject.argv, folder.path(), input, errors);
      if (!run.ok) {
        std::string message = read_file(errors).value_or("");
        if (const size_t eol = message.find('\n'); eol != std::string::npos) message.resize(eol);
        subject.failure = "cannot run without a terminal: exit status " +
                          std::to_string(run.status) +
                          (message.empty() ? std::string() : " (\"" + message + "\")");
        continue;
      }
      subject.wall_ms.push_back(run.wall_ms);
      subject.rss_kib.push_back(run.rss_kib);
    }
  }
  // Once more without TERM: a program that runs piped only because TERM names a terminal
  // (drawing its screens into /dev/null) shows it here.
  for (PipedSubject& subject : subjects) {
    if (subject.reference) continue;
    const fs::path input = folder.path() / "input-no-term";
    write_file(input, subject.answers);
    fs::remove(folder.path() / "SQF-APP.APP");
    fs::remove(folder.path() / "answers.txt");
    const fs::path errors = folder.path() / "stderr.txt";
    const PipedRun run = run_piped(subject.argv, folder.path(), input, errors, false);
    std::string message = read_file(errors).value_or("");
    if (const size_t eol = message.find('\n'); eol != std::string::npos) message.resize(eol);
    figures[subject.name].notes.push_back(
        "piped with TERM unset: " +
        (run.ok ? std::string("runs")
                : "fails, exit status " + std::to_string(run.status) +
                      (message.empty() ? std::string() : " (\"" + message + "\")")));
  }
  for (PipedSubject& subject : subjects) {
    Figures& target = figures[subject.name];
    if (!subject.failure.empty()) {
      target.failures.push_back("piped: " + subject.failure);
      continue;
    }
    target.piped_wall_ms = median(subject.wall_ms);
    target.piped_rss_kib = median(subject.rss_kib);
    target.piped_rss_max_kib = *std::max_element(subject.rss_kib.begin(), subject.rss_kib.end());
  }
}

// ---------------------------------------------------------------------------------------------
// The report.

// The key decoder's cost per byte over 10 MB fed as reads of 4 KiB: letters, each a key,
// against one endless sequence (ESC [ and digits), which must cost no more.
void measure_decoder(Figures& figures) {
  constexpr std::size_t total = 10 * 1000 * 1000;
  constexpr std::size_t read_size = 4096;
  const auto per_byte_ns = [&](const std::string& input) -> std::optional<double> {
    std::vector<double> runs;
    for (int round = 0; round < 5; ++round) {
      KeyDecoder decoder;
      std::vector<Key> keys;
      std::size_t emitted = 0;
      const long long from = now_ns(CLOCK_THREAD_CPUTIME_ID);
      for (std::size_t at = 0; at < input.size(); at += read_size) {
        const std::size_t end = std::min(input.size(), at + read_size);
        for (std::size_t i = at; i < end; ++i)
          decoder.feed(static_cast<std::uint8_t>(input[i]), keys);
        emitted += keys.size();
        keys.clear();
      }
      runs.push_back(static_cast<double>(now_ns(CLOCK_THREAD_CPUTIME_ID) - from) /
                     static_cast<double>(input.size()));
      if (emitted != 0 && emitted != input.size()) {
        figures.failures.push_back("key decoder: keys lost or made up");
        return std::nullopt;
      }
    }
    return median(runs);
  };
  std::string letters(total, 'x');
  for (std::size_t i = 0; i < total; ++i) letters[i] = static_cast<char>('a' + i % 26);
  std::string sequence = "\x1b[";
  sequence.resize(total, '7');
  figures.decoder_letters_ns = per_byte_ns(letters);
  figures.decoder_sequence_ns = per_byte_ns(sequence);
}

std::string first_line_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    if (fgets(buffer.data(), buffer.size(), pipe) != nullptr) text = buffer.data();
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown";
}

std::string format(std::optional<double> value, int decimals) {
  if (!value) return "—";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

struct Row {
  std::string title;
  std::optional<double> Figures::*field;
  int decimals;
};

const std::array<Row, 20> rows = {{
    {"bytes per character typed at the end of a line", &Figures::eol_bytes_per_char, 2},
    {"bytes per é typed at the end of a line (sqf-app only)", &Figures::e_acute_bytes, 2},
    {"bytes per character inserted mid-line", &Figures::mid_bytes_per_char, 2},
    {"bytes per Left", &Figures::left_bytes, 2},
    {"bytes for the Ins key (sqf-app only)", &Figures::insert_key_bytes, 0},
    {"200-character paste: bytes", &Figures::paste_bytes, 0},
    {"200-character paste: write calls (strace)", &Figures::paste_writes_strace, 0},
    {"200-character paste: write calls (LD_PRELOAD shim)", &Figures::paste_writes_shim, 0},
    {"echo latency median (µs)", &Figures::latency_median_us, 1},
    {"echo latency 95th percentile (µs)", &Figures::latency_p95_us, 1},
    {"CPU per character typed, median (µs)", &Figures::cpu_per_char_us, 1},
    {"CPU per character typed, on the driver's CPU, median (µs)", &Figures::cpu_one_cpu_us, 1},
    {"first prompt shown (ms from spawn, median)", &Figures::frame_label_ms, 2},
    {"first frame complete (ms from spawn, median)", &Figures::frame_settled_ms, 2},
    {"bytes of the first frame", &Figures::frame_bytes, 0},
    {"piped run: wall time (ms, median)", &Figures::piped_wall_ms, 3},
    {"piped run: peak resident memory (KiB, median)", &Figures::piped_rss_kib, 0},
    {"piped run: peak resident memory (KiB, max)", &Figures::piped_rss_max_kib, 0},
    {"key decoder, 10 MB of letters (ns per byte, median)", &Figures::decoder_letters_ns, 2},
    {"key decoder, 10 MB of one ESC [ digits sequence (ns per byte, median)",
     &Figures::decoder_sequence_ns, 2},
}};

struct Verdict {
  std::string target;
  std::string measured;
  bool met;
};

std::optional<double> ratio(std::optional<double> value, std::optional<double> base) {
  if (!value || !base || *base == 0) return std::nullopt;
  return *value / *base;
}

std::vector<Verdict> verdicts(const std::map<std::string, Figures>& all) {
  const Figures& true_run = all.at("/bin/true");
  std::vector<Verdict> list;
  const Figures& app = all.at("sqf-app");
  auto check = [&](std::string target, std::optional<double> value, int decimals,
                   const std::function<bool(double)>& meets, std::string suffix = {}) {
    list.push_back({std::move(target), format(value, decimals) + suffix, value && meets(*value)});
  };
  check("≤ 1.1 bytes per character typed at the end of a line", app.eol_bytes_per_char, 2,
        [](double v) { return v <= 1.1; });
  check("≤ 12 bytes per character inserted mid-line", app.mid_bytes_per_char, 2,
        [](double v) { return v <= 12; });
  check("≤ 2 write calls for the 200-character paste (strace)", app.paste_writes_strace, 0,
        [](double v) { return v <= 2; });
  check(
      "echo latency median ≤ 1.05 × raw_echo's",
      ratio(app.latency_median_us, all.at("raw_echo").latency_median_us), 2,
      [](double v) { return v <= 1.05; }, " ×");
  check(
      "CPU per character typed (median) ≤ 1.25 × raw_echo's",
      ratio(app.cpu_per_char_us, all.at("raw_echo").cpu_per_char_us), 2,
      [](double v) { return v <= 1.25; }, " ×");
  for (const std::string peer : {"readline", "dialog"}) {
    check(
        "echo latency median ≤ 1.05 × " + peer + "'s",
        ratio(app.latency_median_us, all.at(peer).latency_median_us), 2,
        [](double v) { return v <= 1.05; }, " ×");
    const std::array<std::pair<std::string, std::optional<double> Figures::*>, 3> keys = {{
        {"character at the end of a line", &Figures::eol_bytes_per_char},
        {"character inserted mid-line", &Figures::mid_bytes_per_char},
        {"Left", &Figures::left_bytes},
    }};
    for (const auto& [what, field] : keys) {
      const std::optional<double> theirs = all.at(peer).*field;
      const bool one_byte = theirs && *theirs <= 1.0;
      check("bytes per " + what + " " + (one_byte ? "≤ 1.1 (" : "< ") + peer + "'s " +
                format(theirs, 2) + (one_byte ? ")" : ""),
            app.*field, 2, [&](double v) { return theirs && (one_byte ? v <= 1.1 : v < *theirs); });
    }
  }
  check(
      "key decoder: a 10 MB sequence costs ≤ 1 × 10 MB of letters",
      ratio(app.decoder_sequence_ns, app.decoder_letters_ns), 2, [](double v) { return v <= 1; },
      " ×");
  check(
      "piped run ≤ 1.5 × the time of /bin/true", ratio(app.piped_wall_ms, true_run.piped_wall_ms),
      2, [](double v) { return v <= 1.5; }, " ×");
  check(
      "piped run under 4 MiB peak resident memory (max of the runs)", app.piped_rss_max_kib, 0,
      [](double v) { return v < 4096; }, " KiB");
  return list;
}

void machine_section(std::ostream& out) {
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  utsname host{};
  uname(&host);
  std::array<double, 3> load{};
  getloadavg(load.data(), 3);
  out << "| | |\n|---|---|\n"
      << "| date | " << date << " |\n"
      << "| processors (nproc) | " << sysconf(_SC_NPROCESSORS_ONLN) << " |\n"
      << "| CPU | " << cpu_model() << " |\n"
      << "| kernel | " << host.sysname << ' ' << host.release << ' ' << host.machine << " |\n"
      << "| compiler | " << SQF_BENCH_COMPILER << " |\n"
      << "| build type | " << SQF_BENCH_BUILD_TYPE << " |\n"
      << "| load average at the end | " << format(load[0], 2) << ' ' << format(load[1], 2) << ' '
      << format(load[2], 2) << " |\n"
      << "| bash | " << first_line_of("bash --version") << " |\n"
      << "| dialog | " << first_line_of("dialog --version 2>&1") << " |\n"
      << "| strace | "
      << (have_strace() ? first_line_of("strace -V") : std::string("not installed")) << " |\n\n";
}

void method_section(std::ostream& out, const Options& options) {
  out << "Method: each program runs in a pseudo-terminal of 80 × 43 (TERM=xterm-256color) whose "
         "output feeds a libvterm screen. A key is written to the master; its echo has arrived "
         "when the screen shows it (a typed character where the cursor stood, with the cursor one "
         "cell on; Left: the cursor one cell back); then the output is drained until "
      << options.key_quiet_ms << " ms pass without a byte, and all bytes read count. "
      << options.end_of_line_chars << " characters are typed at the end of the first answer; "
      << "the second answer gets " << options.mid_line_length << " characters, "
      << options.mid_line_length / 2 << " Lefts, (sqf-app: Ins,) then "
      << options.mid_line_length / 2
      << " inserted characters, and the line on the screen is checked. The paste is "
      << options.paste_chars
      << " characters in one write; its write calls are those on a terminal between the paste and "
         "the end of its output (strace -f; the LD_PRELOAD shim misses calls made inside the C "
         "library, such as stdio's flush). Latency: "
      << options.latency_chars << " characters in lines of " << options.latency_line
      << ", from the write to the read that shows the echo, with all programs running side by "
         "side and typed to in turn; the CPU per character is the process's run time in "
         "/proc/PID/schedstat from before each character is written to after its output has "
         "settled, its children's included: the median over the characters. "
      << (options.driver_cpu >= 0
              ? "The driver runs on CPU " + std::to_string(options.driver_cpu) +
                    " and every program on CPU " + std::to_string(options.program_cpu) +
                    " (sched_setaffinity), so that a wake-up never lands on a third CPU that "
                    "was idle: unpinned, the CPU figures moved up to 2 × between runs. The "
                    "row \"on the driver's CPU\" repeats the latency run with the programs on "
                    "the driver's CPU, whose work between keys evicts their code and data; it "
                    "has no target. "
              : "Driver and programs are not pinned to CPUs. ")
      << "Frame: median of " << options.frame_runs
      << " spawns, to the read that shows the first prompt (the label just before the cursor; "
         "dialog: the label anywhere) and to the last byte before "
      << options.frame_quiet_ms
      << " ms of quiet. Piped: answers on standard input, standard output /dev/null, setsid (no "
         "controlling terminal), TERM=xterm-256color as in the terminal runs, "
      << options.piped_runs << " rounds over all subjects in turn; wall time from fork to wait4, "
      << "peak resident memory from wait4's ru_maxrss.\n\n";
}

// One table of the figures (those `shown` keeps, else all); `cell` gives the text for a
// program and a row.
void figure_table(std::ostream& out, const std::vector<std::string>& names,
                  const std::function<std::string(const std::string&, const Row&)>& cell,
                  const std::function<bool(const Row&)>& shown = {}) {
  out << "| figure |";
  for (const std::string& name : names) out << ' ' << name << " |";
  out << "\n|---|";
  for (size_t i = 0; i < names.size(); ++i) out << "---:|";
  out << '\n';
  for (const Row& row : rows) {
    if (shown && !shown(row)) continue;
    out << "| " << row.title << " |";
    for (const std::string& name : names) out << ' ' << cell(name, row) << " |";
    out << '\n';
  }
}

void notes_section(std::ostream& out, const std::vector<std::string>& names,
                   const std::map<std::string, Figures>& figures) {
  bool failed = false;
  for (const std::string& name : names)
    for (const std::string& failure : figures.at(name).failures) {
      out << "- " << name << ": **" << failure << "**\n";
      failed = true;
    }
  if (!failed) out << "- Every measurement ran to its end.\n";
  for (const std::string& name : names)
    for (const std::string& note : figures.at(name).notes)
      out << "- " << name << ": " << note << '\n';
  out << "- raw_echo shows no prompt: its frame figures are the time until its terminal is in "
         "raw mode (echo off), and it has no piped run.\n"
      << "- empty C++ is a program whose main returns at once, linked like sqf-app (C++ runtime, "
         "libtinfo): the floor for the piped run of a program built this way.\n";
}

// The form's own figures under other entries, beside those under xterm-256color.
void entries_section(std::ostream& out, const std::vector<std::string>& entries,
                     const std::map<std::string, Figures>& figures, const Options& options) {
  std::vector<std::string> names = {"sqf-app"};
  names.insert(names.end(), entries.begin(), entries.end());
  figure_table(
      out, names,
      [&](const std::string& name, const Row& row) {
        return format(figures.at(name).*row.field, row.decimals);
      },
      [](const Row& row) {
        return row.field == &Figures::eol_bytes_per_char || row.field == &Figures::e_acute_bytes ||
               row.field == &Figures::mid_bytes_per_char || row.field == &Figures::left_bytes ||
               row.field == &Figures::insert_key_bytes || row.field == &Figures::paste_bytes ||
               row.field == &Figures::paste_writes_strace || row.field == &Figures::frame_bytes;
      });
  // Without insert-character a character typed mid-line rewrites the rest of the row: the
  // inserted character and the tail after it, then one cursor move back (CSI row;column H at
  // most).
  const double rest_of_row = options.mid_line_length / 2 + 1;
  constexpr double cursor_move = 8;
  const std::optional<double> putty = figures.at("sqf-app TERM=putty").mid_bytes_per_char;
  out << "\n| target | measured | verdict |\n|---|---:|---|\n"
      << "| TERM=putty (no ich): bytes per character inserted mid-line ≤ the rest of the row ("
      << format(rest_of_row, 0) << ") plus one cursor move (" << format(cursor_move, 0) << ") | "
      << format(putty, 2) << " | "
      << (putty && *putty <= rest_of_row + cursor_move ? "met" : "**MISSED**") << " |\n";
  const std::optional<double> linux_writes = figures.at("sqf-app TERM=linux").paste_writes_strace;
  out << "| TERM=linux: ≤ 2 write calls for the 200-character paste (strace) | "
      << format(linux_writes, 0) << " | "
      << (linux_writes && *linux_writes <= 2 ? "met" : "**MISSED**") << " |\n";
  const Figures& pcansi = figures.at("sqf-app TERM=pcansi");
  const Figures& pcansi_utf8 = figures.at("sqf-app TERM=pcansi --charset=utf-8");
  out << "| TERM=pcansi (code page 437): bytes per é typed at the end of a line ≤ 1.1 | "
      << format(pcansi.e_acute_bytes, 2) << " | "
      << (pcansi.e_acute_bytes && *pcansi.e_acute_bytes <= 1.1 ? "met" : "**MISSED**") << " |\n";
  out << "| TERM=pcansi (code page 437): bytes of the first frame ≤ the same entry's in UTF-8 ("
      << format(pcansi_utf8.frame_bytes, 0) << ") | " << format(pcansi.frame_bytes, 0) << " | "
      << (pcansi.frame_bytes && pcansi_utf8.frame_bytes &&
                  *pcansi.frame_bytes <= *pcansi_utf8.frame_bytes
              ? "met"
              : "**MISSED**")
      << " |\n";
  out << "\nThe same measurements as above (keys, paste, first frame) with TERM set to the "
         "entry; the latency and piped runs are xterm-256color's only. pcansi takes code page "
         "437 (its entry's line drawing is that set's bytes); with --charset=utf-8 the same "
         "entry gets UTF-8.\n";
}

std::string report(const std::vector<std::string>& names, const std::vector<std::string>& entries,
                   const std::map<std::string, Figures>& figures, const Options& options) {
  std::ostringstream out;
  out << "# Benchmark results\n\n"
      << "Written by `bench/run.sh` (the driver `sqf-bench`); every figure below comes from the "
         "run of that date.\n\n";
  machine_section(out);
  method_section(out, options);

  out << "## Figures\n\n";
  figure_table(out, names, [&](const std::string& name, const Row& row) {
    return format(figures.at(name).*row.field, row.decimals);
  });
  out << "\n## Ratios against sqf-app (program ÷ sqf-app)\n\n";
  const Figures& app = figures.at("sqf-app");
  figure_table(out, names, [&](const std::string& name, const Row& row) {
    return format(ratio(figures.at(name).*row.field, app.*row.field), 2);
  });

  out << "\n## Targets for sqf-app\n\n| target | measured | verdict |\n|---|---:|---|\n";
  for (const Verdict& verdict : verdicts(figures))
    out << "| " << verdict.target << " | " << verdict.measured << " | "
        << (verdict.met ? "met" : "**MISSED**") << " |\n";

  out << "\n## sqf-app under other terminals' entries\n\n";
  entries_section(out, entries, figures, options);

  out << "\n## Notes\n\n";
  std::vector<std::string> everyone = names;
  everyone.insert(everyone.end(), entries.begin(), entries.end());
  notes_section(out, everyone, figures);
  return out.str();
}

int usage() {
  std::cerr << "usage: sqf-bench [--results FILE] [--piped-runs N] [--frame-runs N] [--trace FILE] "
               "[--quick] [--unpinned] [--latency-only] [--decoder-only] [--also SQF_APP]...\n";
  return 2;
}

}  // namespace
}  // namespace sqf::bench

int main(int argc, char** argv) {
  using namespace sqf::bench;
  signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--results" && has_value) {
      options.results = argv[++i];
    } else if (arg == "--piped-runs" && has_value) {
      options.piped_runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--frame-runs" && has_value) {
      options.frame_runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--trace" && has_value) {
      options.trace = argv[++i];
    } else if (arg == "--quick") {
      options.piped_runs = 5;
      options.frame_runs = 3;
      options.latency_chars = 100;
    } else if (arg == "--unpinned") {
      options.pinned = false;
    } else if (arg == "--latency-only") {
      options.latency_only = true;
    } else if (arg == "--decoder-only") {
      options.decoder_only = true;
    } else if (arg == "--also" && has_value) {
      options.also_apps.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }

  std::ofstream trace_file;
  if (!options.trace.empty()) {
    trace_file.open(options.trace);
    trace = &trace_file;
  }
  std::vector<Program> all = programs(options);
  for (const fs::path& other : options.also_apps) {
    Program app = all.front();
    app.name = "sqf-app " + other.string();
    app.argv = {other.string()};
    all.push_back(app);
  }
  std::map<std::string, Figures> figures;
  // Only the latency run is pinned: the other figures are bytes, or times from a spawn.
  const auto measure_cpu = [&] {
    if (options.pinned && choose_cpus(options)) pin(0, options.driver_cpu);
    std::cerr << "== latency, all programs side by side\n";
    measure_latency(all, options, figures);
    if (options.driver_cpu >= 0) {
      std::cerr << "== CPU per character, the programs on the driver's CPU\n";
      measure_latency(all, options, figures, true);
    }
  };
  if (options.decoder_only) {
    Figures f;
    measure_decoder(f);
    std::cout << "key decoder per byte: letters " << format(f.decoder_letters_ns, 2)
              << " ns, one endless sequence " << format(f.decoder_sequence_ns, 2) << " ns\n";
    return 0;
  }
  if (options.latency_only) {
    measure_cpu();
    for (const Program& program : all) {
      const Figures& f = figures[program.name];
      std::cout << program.name << ": latency " << format(f.latency_median_us, 1) << " µs, CPU "
                << format(f.cpu_per_char_us, 1) << " µs, on the driver's CPU "
                << format(f.cpu_one_cpu_us, 1) << " µs\n";
    }
    return 0;
  }
  // The piped runs first, while the driver is small: a forked child's peak resident memory
  // counts the driver's pages it shares until the exec, and the terminal runs leave a heap
  // behind whose size depends on how the allocator laid it out.
  std::cerr << "== piped runs\n";
  const std::vector<Reference> others = references(options);
  measure_piped(all, others, figures, options);
  for (const Program& program : all) {
    Figures& mine = figures[program.name];
    if (trace) *trace << "== " << program.name << '\n';
    std::cerr << "== " << program.name << ": keys\n";
    measure_keys(program, options, mine);
    std::cerr << "== " << program.name << ": paste\n";
    measure_paste(program, options, mine);
    std::cerr << "== " << program.name << ": first frame\n";
    measure_frame(program, options, mine);
  }
  std::vector<std::string> entries;
  for (const Program& program : entry_runs(options)) {
    Figures& mine = figures[program.name];
    std::cerr << "== " << program.name << ": keys\n";
    measure_keys(program, options, mine);
    std::cerr << "== " << program.name << ": paste\n";
    measure_paste(program, options, mine);
    std::cerr << "== " << program.name << ": first frame\n";
    measure_frame(program, options, mine);
    entries.push_back(program.name);
  }
  measure_cpu();
  std::cerr << "== key decoder\n";
  measure_decoder(figures["sqf-app"]);

  std::vector<std::string> names;
  for (const Program& program : all) names.push_back(program.name);
  for (const Reference& reference : others) names.push_back(reference.name);
  const std::string text = report(names, entries, figures, options);
  std::cout << text;
  write_file(options.results, text);
  std::cerr << "written: " << options.results << '\n';
  return 0;
}
