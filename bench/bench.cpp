// Benchmark driver. Runs sqf-app, a raw-mode echo (the floor) and two peers (GNU readline and
// dialog asking the same questions) in pseudo-terminals of 80 x 43, measures them all the same
// way, then runs them with the answers piped in and no terminal. Prints the figures and writes
// them, with the machine they were measured on, as a Markdown report.
//
// Every figure comes from a run made here; nothing is carried over from earlier runs.

#include <signal.h>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.hpp"

namespace sqf::bench {
namespace {

// The options of the command line; nothing when one is not understood.
std::optional<Options> parse_options(int argc, char** argv) {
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
    } else if (arg == "--startup-only") {
      options.startup_only = true;
    } else if (arg == "--piped-only") {
      options.piped_only = true;
    } else if (arg == "--also" && has_value) {
      options.also_apps.emplace_back(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The peers' questions are a copy of the catalogue's (a shell script cannot read it): the
// same labels in the same order, or the peers would not be asking the same form.
bool peers_ask_the_form(const Options& options) {
  std::ifstream script(options.bench_dir / "questions.sh");
  std::vector<std::string> peers;
  for (std::string line; std::getline(script, line);)
    if (line.starts_with("  \"") && line.ends_with('"'))
      peers.push_back(line.substr(3, line.size() - 4));
  std::vector<std::string> form;
  for (const sqf::form::Question& question : sqf::form::questions)
    form.emplace_back(question.label.text);
  return peers == form;
}

// The programs measured side by side: this build's, the peers, then each --also build.
std::vector<Program> measured_programs(const Options& options) {
  std::vector<Program> all = programs(options);
  for (const fs::path& other : options.also_apps) {
    Program app = all.front();
    app.name = "sqf-app " + other.string();
    app.argv = {other.string()};
    all.push_back(app);
  }
  return all;
}

// Only the latency run is pinned: the other figures are bytes, or times from a spawn.
void measure_cpu(const std::vector<Program>& all, Options& options,
                 std::map<std::string, Figures>& figures) {
  if (options.pinned && choose_cpus(options)) pin(0, options.driver_cpu);
  std::cerr << "== latency, all programs side by side\n";
  measure_latency(all, options, figures);
  if (options.driver_cpu >= 0) {
    std::cerr << "== CPU per character, the programs on the driver's CPU\n";
    measure_latency(all, options, figures, true);
  }
}

int latency_only(const std::vector<Program>& all, Options& options) {
  std::map<std::string, Figures> figures;
  measure_cpu(all, options, figures);
  for (const Program& program : all) {
    const Figures& f = figures[program.name];
    std::cout << program.name << ": latency " << format(f.latency_median_us, 1) << " µs, CPU "
              << format(f.cpu_per_char_us, 1) << " µs, on the driver's CPU "
              << format(f.cpu_one_cpu_us, 1) << " µs\n";
  }
  return 0;
}

// The first frames side by side, and sqf-app's instructions to its own.
int startup_only(const std::vector<Program>& all, const Options& options) {
  std::map<std::string, Figures> figures;
  for (const Program& program : all) {
    std::cerr << "== " << program.name << ": first frame\n";
    measure_frame(program, options, figures[program.name]);
  }
  measure_instructions(all.front(), options, figures["sqf-app"]);
  for (const Program& program : all) {
    const Figures& f = figures[program.name];
    std::cout << program.name << ": first frame complete " << format(f.frame_settled_ms, 2)
              << " ms";
    if (f.startup_minstr) std::cout << ", " << format(f.startup_minstr, 3) << " M instructions";
    for (const std::string& failure : f.failures) std::cout << " (" << failure << ")";
    std::cout << '\n';
  }
  return 0;
}

// The piped runs alone, every program and reference in turn: weighs a change of the start-up
// or of the linking (another build given with --also) over a whole run without a terminal.
int piped_only(const std::vector<Program>& all, const Options& options) {
  std::map<std::string, Figures> figures;
  const std::vector<Reference> others = references(options);
  measure_piped(all, others, figures, options);
  std::vector<std::string> names;
  for (const Reference& reference : others) names.push_back(reference.name);
  for (const Program& program : all) names.push_back(program.name);
  for (const std::string& name : names) {
    const Figures& f = figures[name];
    std::cout << name << ": piped run " << format(f.piped_wall_ms, 3) << " ms, peak "
              << format(f.piped_rss_kib, 0) << " KiB";
    for (const std::string& failure : f.failures) std::cout << " (" << failure << ")";
    std::cout << '\n';
  }
  return 0;
}

// The figures of one program in a terminal: typed keys, a paste and the first frame.
void measure_in_terminal(const Program& program, const Options& options, Figures& mine) {
  std::cerr << "== " << program.name << ": keys\n";
  measure_keys(program, options, mine);
  std::cerr << "== " << program.name << ": paste\n";
  measure_paste(program, options, mine);
  std::cerr << "== " << program.name << ": first frame\n";
  measure_frame(program, options, mine);
}

int full_run(const std::vector<Program>& all, Options& options) {
  std::map<std::string, Figures> figures;
  // The piped runs first, while the driver is small: a forked child's peak resident memory
  // counts the driver's pages it shares until the exec, and the terminal runs leave a heap
  // behind whose size depends on how the allocator laid it out.
  std::cerr << "== piped runs\n";
  const std::vector<Reference> others = references(options);
  measure_piped(all, others, figures, options);
  for (const Program& program : all) {
    if (trace) *trace << "== " << program.name << '\n';
    measure_in_terminal(program, options, figures[program.name]);
  }
  std::cerr << "== sqf-app: instructions to the first frame\n";
  measure_instructions(all.front(), options, figures["sqf-app"]);
  std::vector<std::string> entries;
  for (const Program& program : entry_runs(options)) {
    measure_in_terminal(program, options, figures[program.name]);
    entries.push_back(program.name);
  }
  measure_cpu(all, options, figures);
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

}  // namespace
}  // namespace sqf::bench

int main(int argc, char** argv) {
  using namespace sqf::bench;
  signal(SIGPIPE, SIG_IGN);
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) return usage();
  if (!peers_ask_the_form(*options)) {
    std::cerr << "sqf-bench: bench/questions.sh does not ask the catalogue's questions\n";
    return 2;
  }
  std::ofstream trace_file;
  if (!options->trace.empty()) {
    trace_file.open(options->trace);
    trace = &trace_file;
  }
  if (options->decoder_only) {
    Figures f;
    measure_decoder(f);
    std::cout << "key decoder per byte: letters " << format(f.decoder_letters_ns, 2)
              << " ns, one endless sequence " << format(f.decoder_sequence_ns, 2) << " ns\n";
    return 0;
  }
  const std::vector<Program> all = measured_programs(*options);
  if (options->startup_only) return startup_only(all, *options);
  if (options->piped_only) return piped_only(all, *options);
  return options->latency_only ? latency_only(all, *options) : full_run(all, *options);
}
