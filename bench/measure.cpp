// The benchmark's measurements: each in a fresh session of its own, or piped.
#include "bench.hpp"

namespace sqf::bench {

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
      session.press(test::TermKey::left);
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
      session.press(test::TermKey::insert);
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
                     std::map<std::string, Figures>& figures, bool one_cpu) {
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

// Instructions from exec to the first frame, counted by callgrind: its first dump is taken
// when the program first sleeps in its key read, which is right after the first frame's
// write. sqf-app only: the peers' start-up has no such point.
void measure_instructions(const Program& program, const Options& options, Figures& figures) {
  const std::string valgrind = first_line_of("command -v valgrind");
  if (valgrind.empty()) {
    figures.notes.push_back("instructions to the first frame: valgrind is not installed");
    return;
  }
  auto folder = folder_for(program, options);
  const fs::path out = folder->path() / "callgrind.out";
  const auto spawned =
      open_session(program, folder->path(),
                   {valgrind, "--tool=callgrind", "--callgrind-out-file=" + out.string(),
                    "--dump-before=*read_or_signal*"});
  Session& session = *spawned;
  fs::path first = out;
  first += ".1";
  const bool dumped = session.wait_for([&] { return fs::exists(first); }, 60s);
  std::optional<double> total;
  // The dump is written after the file is created: its last line is the total.
  for (int tries = 0; dumped && !total && tries < 100; ++tries) {
    std::ifstream in(first);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("totals: ")) total = std::stod(line.substr(8)) / 1e6;
    if (!total) std::this_thread::sleep_for(50ms);
  }
  if (!total) figures.failures.push_back("callgrind: no dump at the first key wait");
  figures.startup_minstr = total;
  finish_session(session, program, figures, "callgrind");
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

}  // namespace sqf::bench
