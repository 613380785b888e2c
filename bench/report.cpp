// The benchmark's report: the machine, the method, the figures against their targets.
#include "bench.hpp"

namespace sqf::bench {

// ---------------------------------------------------------------------------------------------
// The report.

std::string first_line_of(const std::string& command) {
  // The command goes through the shell, so redirections and builtins such as `command -v` work in
  // it. The result is empty when the pipe cannot be opened or the command prints nothing;
  // measure_instructions reads that emptiness as "valgrind is not installed".
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // fgets stops after the first newline or after 511 characters, whichever comes first, so a
    // longer first line is cut.
    std::array<char, 512> buffer{};
    if (fgets(buffer.data(), buffer.size(), pipe) != nullptr) text = buffer.data();
    // Waits for the shell to end; its exit status is dropped, so a failing command that printed a
    // line still yields that line.
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // If the file cannot be opened, the first getline fails and the result is "unknown", as it is
  // when no line starts with "model name". The + 2 steps over the colon and the space after it.
  while (std::getline(in, line))
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Text for a table cell. A figure that was not measured becomes a dash, which keeps it apart from
// a measured zero: with two decimals, 0 gives "0.00" and no value gives "—".
std::string format(std::optional<double> value, int decimals) {
  if (!value) return "—";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

// One line of a figure table. The pointer to member lets the same row be read from the Figures of
// whichever program a column stands for, as `figures.at(name).*row.field`.
struct Row {
  std::string title;
  std::optional<double> Figures::*field;
  // Used where the figure itself is printed; the table of ratios has two decimals throughout.
  int decimals;
};

// The tables list their lines in this order. The array size must be kept equal to the number of
// entries: one entry too many does not compile, but one too few leaves a last Row with a null
// `field`, which the tables would then read through.
const std::array<Row, 21> rows = {{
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
    {"instructions from exec to the first frame (callgrind, millions)", &Figures::startup_minstr,
     3},
    {"piped run: wall time (ms, median)", &Figures::piped_wall_ms, 3},
    {"piped run: peak resident memory (KiB, median)", &Figures::piped_rss_kib, 0},
    {"piped run: peak resident memory (KiB, max)", &Figures::piped_rss_max_kib, 0},
    {"key decoder, 10 MB of letters (ns per byte, median)", &Figures::decoder_letters_ns, 2},
    {"key decoder, 10 MB of one ESC [ digits sequence (ns per byte, median)",
     &Figures::decoder_sequence_ns, 2},
}};

// One line of the target table, with `measured` already formatted. `met` is false for a missing
// measurement too, so a target cannot pass without a figure.
struct Verdict {
  std::string target;
  std::string measured;
  bool met;
};

// Has no value when either side is missing or the base is zero, so a table shows a dash instead of
// an infinity, and a target built on it counts as missed.
std::optional<double> ratio(std::optional<double> value, std::optional<double> base) {
  if (!value || !base || *base == 0) return std::nullopt;
  return *value / *base;
}

// The lookups by name use at(), which throws std::out_of_range for an absent key. "/bin/true",
// "sqf-app", "raw_echo", "readline" and "dialog" therefore all need an entry in the map, even if
// its figures are empty.
std::vector<Verdict> verdicts(const std::map<std::string, Figures>& all) {
  const Figures& true_run = all.at("/bin/true");
  std::vector<Verdict> list;
  const Figures& app = all.at("sqf-app");
  // Adds one verdict. `meets` is called only when there is a value, so the predicates need not
  // handle a missing one.
  auto check = [&](std::string target, std::optional<double> value, int decimals,
                   const std::function<bool(double)>& meets, std::string suffix = {}) {
    // The unrounded value is judged while the rounded one is shown: 1.104 against a limit of 1.1
    // prints as 1.10 and is still missed.
    list.push_back({std::move(target), format(value, decimals) + suffix, value && meets(*value)});
  };
  check("≤ 1.1 bytes per character typed at the end of a line", app.eol_bytes_per_char, 2,
        [](double v) { return v <= 1.1; });
  check("≤ 12 bytes per character inserted mid-line", app.mid_bytes_per_char, 2,
        [](double v) { return v <= 12; });
  check("≤ 2 write calls for the 200-character paste (strace)", app.paste_writes_strace, 0,
        [](double v) { return v <= 2; });
  // Timings are judged as a ratio to another program in the same run, since absolute times depend
  // on the machine: 208 µs against raw_echo's 200 gives 1.04 and meets the limit, 212 gives 1.06
  // and misses it.
  check(
      "echo latency median ≤ 1.05 × raw_echo's",
      ratio(app.latency_median_us, all.at("raw_echo").latency_median_us), 2,
      [](double v) { return v <= 1.05; }, " ×");
  check(
      "CPU per character typed (median) ≤ 1.25 × raw_echo's",
      ratio(app.cpu_per_char_us, all.at("raw_echo").cpu_per_char_us), 2,
      [](double v) { return v <= 1.25; }, " ×");
  // The loop variable is a std::string, not a pointer to characters, so that + can join it to the
  // literals below.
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
      // A peer that already spends one byte or less per key leaves no room for "fewer than the
      // peer", as an echoed character takes at least a byte. The limit is then a fixed 1.1.
      const bool one_byte = theirs && *theirs <= 1.0;
      // With readline at 1.00 the target reads "≤ 1.1 (readline's 1.00)"; with it at 4.00 it reads
      // "< readline's 4.00", which 3.99 meets and 4.00 misses. A missing peer figure shows as a
      // dash and the target is missed. The predicate captures locals by reference, which works
      // because `check` calls it before returning.
      check("bytes per " + what + " " + (one_byte ? "≤ 1.1 (" : "< ") + peer + "'s " +
                format(theirs, 2) + (one_byte ? ")" : ""),
            app.*field, 2, [&](double v) { return theirs && (one_byte ? v <= 1.1 : v < *theirs); });
    }
  }
  check(
      "first frame complete ≤ readline's",
      ratio(app.frame_settled_ms, all.at("readline").frame_settled_ms), 2,
      [](double v) { return v <= 1.0; }, " ×");
  // measure_instructions has already divided the count by a million, so 1.5 here means 1.5
  // million.
  check(
      "≤ 1.5 million instructions from exec to the first frame (callgrind)", app.startup_minstr, 3,
      [](double v) { return v <= 1.5; }, " M");
  check(
      "key decoder: a 10 MB sequence costs ≤ 1 × 10 MB of letters",
      ratio(app.decoder_sequence_ns, app.decoder_letters_ns), 2, [](double v) { return v <= 1; },
      " ×");
  check(
      "piped run ≤ 1.5 × the time of /bin/true", ratio(app.piped_wall_ms, true_run.piped_wall_ms),
      2, [](double v) { return v <= 1.5; }, " ×");
  // Linux gives ru_maxrss in KiB, so 4 MiB is 4096. The maximum is judged, not the median: one run
  // at or above the limit is enough to miss it.
  check(
      "piped run under 4 MiB peak resident memory (max of the runs)", app.piped_rss_max_kib, 0,
      [](double v) { return v < 4096; }, " KiB");
  return list;
}

void machine_section(std::ostream& out) {
  char date[64];
  // The date and the load average are taken while the report is being written, after the
  // measurements whose figures it is given.
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  utsname host{};
  uname(&host);
  // Starts at zero, so the row still prints numbers if getloadavg fails.
  std::array<double, 3> load{};
  getloadavg(load.data(), 3);
  // Markdown tables need a header line, hence the empty one.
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
  // Numbers that come from the options are inserted, so the prose follows a run with other
  // settings; the rest, such as the screen size, is fixed text and has to be edited when a
  // measurement changes. Half the line length is an integer division here as in measure_keys: 41
  // characters give 20 Lefts and 20 insertions. A negative driver_cpu selects the sentence for an
  // unpinned run.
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
      << " ms of quiet. Instructions: sqf-app under valgrind's callgrind in the same terminal, "
         "counted from exec to its first sleep in the key read, which follows the first frame's "
         "write. Piped: answers on standard input, standard output /dev/null, setsid (no "
         "controlling terminal), TERM=xterm-256color as in the terminal runs, "
      << options.piped_runs << " rounds over all subjects in turn; wall time from fork to wait4, "
      << "peak resident memory from wait4's ru_maxrss.\n\n";
}

// One table of the figures (those `shown` keeps, else all); `cell` gives the text for a
// program and a row.
void figure_table(std::ostream& out, const std::vector<std::string>& names,
                  const std::function<std::string(const std::string&, const Row&)>& cell,
                  const std::function<bool(const Row&)>& shown = {}) {
  // The header and the alignment line must have one column per name plus one for the title, or the
  // table does not render. Two names give "|---|---:|---:|": titles to the left, numbers to the
  // right.
  out << "| figure |";
  for (const std::string& name : names) out << ' ' << name << " |";
  out << "\n|---|";
  for (size_t i = 0; i < names.size(); ++i) out << "---:|";
  out << '\n';
  for (const Row& row : rows) {
    // An empty std::function tests as false, so leaving out `shown` prints all rows.
    if (shown && !shown(row)) continue;
    out << "| " << row.title << " |";
    for (const std::string& name : names) out << ' ' << cell(name, row) << " |";
    out << '\n';
  }
}

// Failures come first and in bold, then the remarks. Each name must have an entry in `figures`,
// because at() throws otherwise.
void notes_section(std::ostream& out, const std::vector<std::string>& names,
                   const std::map<std::string, Figures>& figures) {
  bool failed = false;
  for (const std::string& name : names)
    for (const std::string& failure : figures.at(name).failures) {
      out << "- " << name << ": **" << failure << "**\n";
      failed = true;
    }
  // Written only when none of the listed programs recorded a failure.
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
  // The plain sqf-app run is the first column, as the base to compare with. The strings in
  // `entries` serve both as column titles and as keys into `figures`.
  std::vector<std::string> names = {"sqf-app"};
  names.insert(names.end(), entries.begin(), entries.end());
  figure_table(
      out, names,
      [&](const std::string& name, const Row& row) {
        return format(figures.at(name).*row.field, row.decimals);
      },
      [](const Row& row) {
        // Pointers to members compare equal when they name the same field, so rows are picked by
        // what they read and not by title or position. A new row stays out of this table until it
        // is added here.
        return row.field == &Figures::eol_bytes_per_char || row.field == &Figures::e_acute_bytes ||
               row.field == &Figures::mid_bytes_per_char || row.field == &Figures::left_bytes ||
               row.field == &Figures::insert_key_bytes || row.field == &Figures::paste_bytes ||
               row.field == &Figures::paste_writes_strace || row.field == &Figures::frame_bytes;
      });
  // Without insert-character a character typed mid-line rewrites the rest of the row: the
  // inserted character and the tail after it, then one cursor move back (CSI row;column H at
  // most).
  const double rest_of_row = options.mid_line_length / 2 + 1;
  // The longest such move on the 80 × 43 screen is ESC [ 43;80 H, which is 8 bytes. With a middle
  // line of 40 characters the limit is 20 + 1 + 8 = 29.
  constexpr double cursor_move = 8;
  // The key has to match the entry's name to the letter, and that entry has to have been run, or
  // at() throws. The same holds for the three lookups below.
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
  // In code page 437 é is a single byte, while UTF-8 needs two, so a limit of 1.1 can only be met
  // with the one-byte form.
  const Figures& pcansi = figures.at("sqf-app TERM=pcansi");
  const Figures& pcansi_utf8 = figures.at("sqf-app TERM=pcansi --charset=utf-8");
  out << "| TERM=pcansi (code page 437): bytes per é typed at the end of a line ≤ 1.1 | "
      << format(pcansi.e_acute_bytes, 2) << " | "
      << (pcansi.e_acute_bytes && *pcansi.e_acute_bytes <= 1.1 ? "met" : "**MISSED**") << " |\n";
  // Both frames must have been measured for this to be met; equal sizes meet it.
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
  // The whole text is built in memory, so a lookup that throws on a missing name leaves no
  // half-written report behind.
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
  // Above 1 the program costs more than sqf-app, below 1 less: 1.00 byte against sqf-app's 1.05
  // prints 0.95. The sqf-app column itself is 1.00, or a dash where its figure is missing or zero.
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
  // The notes cover the peers and the terminal entries together, so a failure under any TERM entry
  // also keeps the "ran to its end" line out.
  std::vector<std::string> everyone = names;
  everyone.insert(everyone.end(), entries.begin(), entries.end());
  notes_section(out, everyone, figures);
  return out.str();
}

// Prints to standard error and returns 2, the customary exit status for wrong arguments, instead
// of ending the process itself.
int usage() {
  std::cerr
      << "usage: sqf-bench [--results FILE] [--piped-runs N] [--frame-runs N] [--trace FILE] "
         "[--quick] [--unpinned] [--latency-only] [--startup-only] [--piped-only] [--decoder-only] "
         "[--also SQF_APP]...\n";
  return 2;
}

}  // namespace sqf::bench
