#include "harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "process.h"

namespace wsfail {

namespace fs = std::filesystem;

Outcome run(const std::string& program, const fs::path& dir, const std::string& input,
            std::uint64_t file_size_limit, bool stdout_full) {
  // The standard streams and the launcher's report live next to the working
  // directory, not in it.
  const fs::path io = dir.parent_path() / (dir.filename().string() + ".io");
  fs::create_directories(io);
  wstest::write_file(io / "stdin", input);
  const std::string report = (io / "rusage").string();
  const std::string limit = std::to_string(file_size_limit);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open((io / "stdin").c_str(), O_RDONLY);
    const int out = open(stdout_full ? "/dev/full" : (io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(WSFAIL_LAUNCHER, WSFAIL_LAUNCHER, report.c_str(), limit.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Outcome o;
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) o.status = 128 + WTERMSIG(st);
  if (fs::exists(report)) o.max_rss_kb = std::stol(wstest::read_file(report));
  if (!stdout_full) o.out = wstest::read_file(io / "stdout");
  o.err = wstest::read_file(io / "stderr");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      o.files[entry.path().filename().string()] = wstest::read_file(entry.path());
    }
  }
  return o;
}

Setup text_file(const std::string& name, const std::string& content) { return {Setup::text, name, content}; }
Setup directory(const std::string& name) { return {Setup::directory, name, {}}; }
Setup full_device(const std::string& name) { return {Setup::dev_full, name, {}}; }
Setup stdout_on_full_device() { return {Setup::stdout_full, {}, {}}; }

Check exact(const std::string& name, const std::string& content) { return {Check::exact, name, content, 0}; }
Check absent(const std::string& name) { return {Check::absent, name, {}, 0}; }
Check is_directory(const std::string& name) { return {Check::is_directory, name, {}, 0}; }
Check as_reference(const std::string& name) { return {Check::reference, name, {}, 0}; }
Check reference_lines(const std::string& name, std::size_t lines) { return {Check::reference_lines, name, {}, lines}; }
Check reference_bytes(const std::string& name, std::size_t bytes) { return {Check::reference_bytes, name, {}, bytes}; }
Check line_prefix(const std::string& name, std::size_t at_least) { return {Check::line_prefix, name, {}, at_least}; }
Check not_compared(const std::string& name) { return {Check::skip, name, {}, 0}; }

std::string stdin_unit() { return "unit 5 (standard input)"; }
std::string unit(int number, const std::string& file) { return "unit " + std::to_string(number) + " (" + file + ")"; }
std::string at_line(long line) { return ", line " + std::to_string(line) + ": "; }
std::string quoted(const std::string& text) { return ": \"" + text + "\""; }
std::string os_error(int error) { return std::string(": ") + std::strerror(error); }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

namespace {

void prepare(const fs::path& dir, const std::vector<Setup>& setup) {
  for (const Setup& s : setup) {
    switch (s.kind) {
      case Setup::text: wstest::write_file(dir / s.name, s.content); break;
      case Setup::directory: fs::create_directory(dir / s.name); break;
      case Setup::dev_full: fs::create_symlink("/dev/full", dir / s.name); break;
      case Setup::stdout_full: break;  // taken by run
    }
  }
}

// A text for a failure message: short ones whole, long ones by size and ends.
std::string brief(const std::string& text) {
  if (text.size() <= 400) return "\"" + text + "\"";
  return std::to_string(text.size()) + " bytes from \"" + text.substr(0, 150) + "\" to \"" +
         text.substr(text.size() - 150) + "\"";
}

const Outcome& reference_outcome(const std::string& program, const Reference& reference) {
  // One reference per program and test process.
  static std::map<std::string, std::unique_ptr<Outcome>> done;
  auto& slot = done[program];
  if (!slot) {
    wstest::TempDir top;
    const fs::path dir = top / "work";
    fs::create_directory(dir);
    prepare(dir, reference.setup);
    slot = std::make_unique<Outcome>(run(program, dir, reference.input));
  }
  return *slot;
}

const std::string* reference_file(const Outcome& ref, const std::string& name) {
  if (name == "<stdout>") return &ref.out;
  const auto it = ref.files.find(name);
  return it == ref.files.end() ? nullptr : &it->second;
}

}  // namespace

void expect_diagnostic(const std::string& program_name, const std::string& err, const std::vector<std::string>& parts) {
  // One line, ended by a line feed, naming the program and then the parts.
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not a single line: " << brief(err);
  EXPECT_EQ(err.rfind(program_name + ": ", 0), 0u) << brief(err);
  std::size_t pos = program_name.size() + 2;
  for (const std::string& part : parts) {
    const std::size_t at = err.find(part, pos);
    EXPECT_NE(at, std::string::npos) << "no \"" << part << "\" after position " << pos << " of " << brief(err);
    if (at != std::string::npos) pos = at + part.size();
  }
  EXPECT_LE(err.size(), 300u) << "a diagnostic cut to a sensible length";
}

void check_case(const std::string& program, const Reference& reference, const Case& c) {
  const std::string program_name = fs::path(program).filename().string();
  // The reference run, only for cases that compare with it.
  bool needs_reference = c.status == 0;
  for (const Check& check : c.checks) {
    needs_reference = needs_reference || (check.kind != Check::exact && check.kind != Check::absent &&
                                          check.kind != Check::is_directory && check.kind != Check::skip);
  }
  static const Outcome none;
  const Outcome& ref = needs_reference ? reference_outcome(program, reference) : none;
  if (needs_reference) {
    ASSERT_EQ(ref.status, 0) << "the reference run of " << program_name << " failed: " << ref.err;
  }

  wstest::TempDir top;
  const fs::path dir = top / "work";
  fs::create_directory(dir);
  prepare(dir, c.setup);
  bool stdout_full = false;
  for (const Setup& s : c.setup) stdout_full = stdout_full || s.kind == Setup::stdout_full;
  const Outcome o = run(program, dir, c.input, c.file_size_limit, stdout_full);

  EXPECT_EQ(o.status, c.status) << "standard error: " << o.err;
  if (c.status == 0) {
    EXPECT_EQ(o.err, ref.err);
  } else {
    expect_diagnostic(program_name, o.err, c.diagnostic);
  }

  for (const Check& check : c.checks) {
    SCOPED_TRACE(check.name);
    const bool is_stdout = check.name == "<stdout>";
    const auto found = o.files.find(check.name);
    const std::string* got = is_stdout ? &o.out : (found == o.files.end() ? nullptr : &found->second);
    const std::string* want = reference_file(ref, check.name);
    switch (check.kind) {
      case Check::absent:
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / check.name)));
        continue;
      case Check::is_directory:
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / check.name)));
        continue;
      case Check::skip:
        continue;
      default:
        break;
    }
    ASSERT_NE(got, nullptr) << "no such file after the run";
    switch (check.kind) {
      case Check::exact:
        EXPECT_EQ(*got, check.content) << brief(*got);
        break;
      case Check::reference:
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(*got, *want) << brief(*got);
        break;
      case Check::reference_lines: {
        ASSERT_NE(want, nullptr);
        const auto lines = split_lines(*want);
        ASSERT_LE(check.count, lines.size());
        EXPECT_EQ(*got, joined(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(check.count))))
            << brief(*got);
        break;
      }
      case Check::reference_bytes:
        ASSERT_NE(want, nullptr);
        ASSERT_LE(check.count, want->size());
        EXPECT_EQ(*got, want->substr(0, check.count)) << brief(*got);
        break;
      case Check::line_prefix: {
        ASSERT_NE(want, nullptr);
        EXPECT_TRUE(got->empty() || got->back() == '\n') << "a cut line: " << brief(*got);
        EXPECT_EQ(want->compare(0, got->size(), *got), 0) << "not the start of the reference: " << brief(*got);
        EXPECT_LT(got->size(), want->size()) << "all lines: " << brief(*got);
        EXPECT_GE(split_lines(*got).size(), check.count) << brief(*got);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace wsfail
