/*
 * Runs a program under an arranged failure and compares what it leaves with an undisturbed run. In
 * check_case the setups of a case become files, links and terminals in a fresh directory (prepare)
 * or options of the process runner (options_for); then the program runs, and its exit status,
 * standard error and listed files are checked. The undisturbed run is made when a case first needs
 * it and kept for later cases of the same program. Terminals and the mounted file system must
 * outlive the run, so locals of check_case own them.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "process.h"

namespace wsfail {

namespace fs = std::filesystem;

namespace {

bool has(const std::vector<Setup>& setup, Setup::Kind kind) {
  for (const Setup& s : setup)
    if (s.kind == kind) return true;
  return false;
}

// The runner's options for a setup.
wstest::RunOptions options_for(const std::vector<Setup>& setup) {
  using Options = wstest::RunOptions;
  Options opt;
  for (const Setup& s : setup) {
    switch (s.kind) {
      case Setup::stdout_full:
        opt.out = Options::Output::full_device;
        break;
      case Setup::stdout_almost_full:
        opt.out = Options::Output::almost_full;
        // The number comes as decimal text in content, put there by stdout_almost_full: a prompt
        // of 6 bytes arrives as "6".
        opt.prompt_room = std::stoul(s.content);
        break;
      case Setup::stdout_broken_pipe:
        opt.out = Options::Output::broken_pipe;
        break;
      case Setup::stdin_directory:
        opt.in = Options::Input::directory;
        break;
      case Setup::stdin_held_open:
        opt.in = Options::Input::held_open;
        break;
      case Setup::closed_descriptor:
        opt.closed_descriptors.push_back(std::stoi(s.content));
        break;
      case Setup::unprivileged:
        opt.unprivileged = true;
        break;
      default:
        break;  // made in the working directory by prepare
    }
  }
  return opt;
}

// Files are read only after the program has ended, and only those directly in dir.
Outcome run_with(const std::string& program, const fs::path& dir, const std::string& input,
                 const wstest::RunOptions& opt) {
  Outcome o;
  static_cast<wstest::RunResult&>(o) = wstest::run_program(program, dir, input, opt);
  for (const auto& entry : fs::directory_iterator(dir)) {
    // is_regular_file follows links, so links are excluded separately. A FIFO or a device is never
    // opened here, since reading one could wait for ever; such names are simply missing from
    // files.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      o.files[entry.path().filename().string()] = wstest::read_file(entry.path());
    }
  }
  return o;
}

}  // namespace

// For a run described by plain limits instead of a Case; the reference run comes through here too.
// The only setup it can express is a full standard output, so files have to be in dir beforehand.
Outcome run(const std::string& program, const fs::path& dir, const std::string& input, std::uint64_t file_size_limit,
            bool stdout_full, unsigned memory_limit_mb) {
  wstest::RunOptions opt =
      options_for(stdout_full ? std::vector<Setup>{stdout_on_full_device()} : std::vector<Setup>{});
  opt.file_size_limit = file_size_limit;
  opt.memory_limit_mb = memory_limit_mb;
  return run_with(program, dir, input, opt);
}

Setup text_file(const std::string& name, const std::string& content) { return {Setup::text, name, content}; }
Setup directory(const std::string& name) { return {Setup::directory, name, {}}; }
Setup full_device(const std::string& name) { return {Setup::dev_full, name, {}}; }
Setup stdout_on_full_device() { return {Setup::stdout_full, {}, {}}; }
Setup read_only_file(const std::string& name, const std::string& content) { return {Setup::read_only, name, content}; }
Setup fifo(const std::string& name) { return {Setup::fifo, name, {}}; }
Setup link_to(const std::string& name, const std::string& target) { return {Setup::symlink, name, target}; }
Setup closed_descriptor(int fd) { return {Setup::closed_descriptor, {}, std::to_string(fd)}; }
Setup stdin_is_directory() { return {Setup::stdin_directory, {}, {}}; }
Setup stdin_held_open() { return {Setup::stdin_held_open, {}, {}}; }
Setup stdout_almost_full(std::size_t prompt_size) {
  return {Setup::stdout_almost_full, {}, std::to_string(prompt_size)};
}
Setup stdout_broken_pipe() { return {Setup::stdout_broken_pipe, {}, {}}; }
Setup unprivileged() { return {Setup::unprivileged, {}, {}}; }
Setup terminal(const std::string& name, const std::string& content) { return {Setup::terminal, name, content}; }
Setup full_terminal(const std::string& name) { return {Setup::full_terminal, name, {}}; }

Check exact(const std::string& name, const std::string& content) { return {Check::exact, name, content, 0}; }
Check absent(const std::string& name) { return {Check::absent, name, {}, 0}; }
Check is_directory(const std::string& name) { return {Check::is_directory, name, {}, 0}; }
Check as_reference(const std::string& name) { return {Check::reference, name, {}, 0}; }
Check reference_lines(const std::string& name, std::size_t lines) { return {Check::reference_lines, name, {}, lines}; }
Check reference_bytes(const std::string& name, std::size_t bytes) { return {Check::reference_bytes, name, {}, bytes}; }
// The count is a lower bound here, while reference_lines takes the same field as the exact number
// of lines.
Check line_prefix(const std::string& name, std::size_t at_least) { return {Check::line_prefix, name, {}, at_least}; }
Check not_compared(const std::string& name) { return {Check::skip, name, {}, 0}; }

std::string stdin_unit() { return "unit 5 (standard input)"; }
std::string unit(int number, const std::string& file) { return "unit " + std::to_string(number) + " (" + file + ")"; }
std::string at_line(long line) { return ", line " + std::to_string(line) + ": "; }
std::string quoted(const std::string& text) { return ": \"" + text + "\""; }
std::string os_error(int error) { return std::string(": ") + std::strerror(error); }

namespace {

// The descriptors of the terminals of a case, both ends, held until the run
// has ended.
struct Terminals {
  std::vector<int> fds;
  Terminals() = default;
  // A copy would close the same descriptors a second time, by then perhaps reused for something
  // else.
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;
  ~Terminals() {
    for (const int fd : fds) close(fd);
  }
};

// A terminal in raw mode, no echo, holding content on its program's side,
// or (full) filled on the other side until it takes no more: a write from
// the program's side then waits. Returns the path of the program's side.
std::string make_terminal(const std::string& content, bool full, Terminals& held) {
  // Nothing reads the terminal while it is being filled, so content beyond what it can buffer
  // could make the write below wait without end.
  if (content.size() > 4000) throw std::runtime_error("more than a terminal holds at once");
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process, and
  // O_CLOEXEC keeps this end from being inherited across an exec.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no terminal");
  held.fds.push_back(master);
  const char* name = ptsname(master);
  if (name == nullptr) throw std::runtime_error("no terminal name");
  // ptsname may return a static buffer that its next call overwrites, hence the copy.
  const std::string path = name;
  const int side = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side < 0) throw std::runtime_error("cannot open " + path);
  // Held open as well, so that the program's side does not close before the program opens it by
  // its path.
  held.fds.push_back(side);
  termios t{};
  if (tcgetattr(side, &t) != 0) throw std::runtime_error("tcgetattr failed");
  // Raw mode has to be set before the first write: otherwise the terminal could turn a carriage
  // return into a line feed, hold input back until a line is complete, or echo it.
  cfmakeraw(&t);
  if (tcsetattr(side, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
  if (write(master, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("cannot fill the terminal");
  if (full) {
    // The flag belongs to this open file description alone. The filling loop gets EAGAIN instead
    // of waiting, while the program, which opens the path itself, still has writes that wait.
    if (fcntl(side, F_SETFL, fcntl(side, F_GETFL) | O_NONBLOCK) != 0) throw std::runtime_error("fcntl failed");
    // Large pieces, then single bytes into the last room, until a pause
    // (in which the terminal moves what it holds on) frees no more room.
    const std::string fill(4096, '#');
    // Ends after three rounds in a row that took nothing, each followed by a pause of 10 ms; a
    // single byte accepted sets the count back to 0.
    for (int quiet = 0; quiet < 3;) {
      bool took = false;
      for (const std::size_t piece : {fill.size(), std::size_t{1}}) {
        while (write(side, fill.data(), piece) > 0) took = true;
        if (errno != EAGAIN) throw std::runtime_error("cannot fill the terminal");
      }
      quiet = took ? 0 : quiet + 1;
      usleep(10000);
    }
  }
  return path;
}

// A tmpfs on the working directory, unmounted when the case ends.
struct Device {
  fs::path dir;
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    // dir is set only once the mount has succeeded, so nothing else is ever unmounted. MNT_DETACH
    // takes the file system off the tree even if something still uses it.
    if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
  }
};

// Setups are carried out in the order of the list, and kinds that concern the process rather than
// the directory are passed over. Terminals opened on the way are added to terminals, which the
// caller keeps until the program has ended.
void prepare(const fs::path& dir, const std::vector<Setup>& setup, Terminals& terminals) {
  for (const Setup& s : setup) {
    switch (s.kind) {
      case Setup::text:
        wstest::write_file(dir / s.name, s.content);
        // Set explicitly because the umask may have removed write permission; a run under another
        // user must be able to write here, so that only the intended file refuses.
        fs::permissions(dir / s.name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        break;
      case Setup::read_only:
        wstest::write_file(dir / s.name, s.content);
        // Permission bits do not stop root, so the mode takes effect only in a run without
        // privileges; the cases pair it with unprivileged().
        fs::permissions(dir / s.name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
      case Setup::directory:
        fs::create_directory(dir / s.name);
        break;
      case Setup::dev_full:
        // The device opens like any file and fails every write with ENOSPC, which puts the failure
        // at the write and not at the open.
        fs::create_symlink("/dev/full", dir / s.name);
        break;
      case Setup::fifo:
        if (mkfifo((dir / s.name).c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        break;
      case Setup::symlink:
        // The target is stored as given: a relative one counts from the directory of the link, and
        // it need not exist.
        fs::create_symlink(s.content, dir / s.name);
        break;
      case Setup::terminal:
      case Setup::full_terminal:
        fs::create_symlink(make_terminal(s.content, s.kind == Setup::full_terminal, terminals), dir / s.name);
        break;
      default:
        break;  // taken by run
    }
  }
}

// A text for a failure message: short ones whole, long ones by size and ends.
std::string brief(const std::string& text) {
  if (text.size() <= 400) return "\"" + text + "\"";
  return std::to_string(text.size()) + " bytes from \"" + text.substr(0, 150) + "\" to \"" +
         text.substr(text.size() - 150) + "\"";
}

// The key is the program alone. A second Reference for the same program in one process would get
// the outcome of the first, so the cases of a program must share one.
const Outcome& reference_outcome(const std::string& program, const Reference& reference) {
  // One reference per program and test process.
  static std::map<std::string, std::unique_ptr<Outcome>> done;
  auto& slot = done[program];
  if (!slot) {
    wstest::TempDir top;
    const fs::path dir = top / "work";
    fs::create_directory(dir);
    Terminals terminals;
    prepare(dir, reference.setup, terminals);
    // The slot is filled only when the run has returned; if preparing it throws, the slot stays
    // null and the next case tries again.
    slot = std::make_unique<Outcome>(run(program, dir, reference.input));
  }
  return *slot;
}

// The pointer leads into ref and is valid only as long as ref is. Null means that the run left no
// regular file of that name.
const std::string* reference_file(const Outcome& ref, const std::string& name) {
  if (name == "<stdout>") return &ref.out;
  const auto it = ref.files.find(name);
  return it == ref.files.end() ? nullptr : &it->second;
}

}  // namespace

void expect_diagnostic(const std::string& program_name, const std::string& err, const std::vector<std::string>& parts) {
  // One line, ended by a line feed, naming the program and then the parts.
  EXPECT_FALSE(err.empty());
  // For an empty text both sides are the largest size_t and agree, so the check before this one is
  // needed to report it.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not a single line: " << brief(err);
  EXPECT_EQ(err.rfind(program_name + ": ", 0), 0u) << brief(err);
  std::size_t pos = program_name.size() + 2;
  for (const std::string& part : parts) {
    // Parts must appear in order but need not adjoin. Each search starts behind the previous
    // match, so a part cannot be met by text already used; a missing part leaves pos alone, and
    // the rest are still looked for.
    const std::size_t at = err.find(part, pos);
    EXPECT_NE(at, std::string::npos) << "no \"" << part << "\" after position " << pos << " of " << brief(err);
    if (at != std::string::npos) pos = at + part.size();
  }
  EXPECT_LE(err.size(), 300u) << "a diagnostic cut to a sensible length";
}

// The ASSERT and skip macros return from this function at once; the destructors of the locals then
// clean up, whichever way it ends.
void check_case(const std::string& program, const Reference& reference, const Case& c) {
  const std::string program_name = fs::path(program).filename().string();
  // The reference run, only for cases that compare with it.
  bool needs_reference = c.status == 0 || (c.signal.number != 0 && c.signal.size == 0 && c.signal.file != "<waiting>");
  // Exact content, absence, a directory and an uncompared name can be judged without the
  // reference; every other kind reads it.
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
  // Declared after top and therefore destroyed before it: the file system is unmounted before the
  // temporary directory is removed.
  Device device;
  if (c.device_size != 0) {
    // Mode 0777 lets a run without privileges create files in the root of the new file system.
    const std::string options = "size=" + std::to_string(c.device_size) + ",mode=0777";
    if (mount("wstest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno)
                   << "): the full-device case needs root and tmpfs";
    }
    device.dir = dir;
  }
  Terminals terminals;
  // Must follow the mount, which would hide anything placed in dir earlier.
  prepare(dir, c.setup, terminals);
  wstest::RunOptions opt = options_for(c.setup);
  opt.file_size_limit = c.file_size_limit;
  opt.signal = c.signal.number;
  opt.signal_file = c.signal.file;
  opt.memory_limit_mb = c.memory_limit_mb;
  opt.timeout_seconds = c.timeout_seconds;
  if (c.signal.number != 0) {
    opt.signal_size = c.signal.size;
    // Size 0 stands for the full size of the file in the reference run. For "Wout.dat" of apick,
    // 446 rows of 21 bytes, the runner gets 9366. "<waiting>" names no file and keeps its 0.
    if (opt.signal_size == 0 && c.signal.file != "<waiting>") {
      const std::string* want = reference_file(ref, c.signal.file);
      ASSERT_NE(want, nullptr) << "no " << c.signal.file << " in the reference run";
      opt.signal_size = want->size();
    }
  }
  const Outcome o = run_with(program, dir, c.input, opt);

  EXPECT_EQ(o.status, c.status) << "standard error: " << o.err;
  if (c.status == 0) {
    // A successful run must say on standard error just what the reference run said, which need not
    // be nothing.
    EXPECT_EQ(o.err, ref.err);
  } else if (has(c.setup, Setup::closed_descriptor) && std::find_if(c.setup.begin(), c.setup.end(), [](const Setup& s) {
                                                         return s.content == "2";
                                                       }) != c.setup.end()) {
    EXPECT_EQ(o.err, "") << "standard error was closed";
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
        // symlink_status does not follow links, so even a link to a missing target counts as
        // present.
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
    // The remaining kinds compare content. A name that is now a link, such as one to a full
    // device, was not collected and fails here; not_compared is the check for it.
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
        // A count beyond the reference is a mistake in the case and stops here, before the
        // iterator below would run past the end.
        ASSERT_LE(check.count, lines.size());
        EXPECT_EQ(*got, joined(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(check.count))))
            << brief(*got);
        break;
      }
      case Check::reference_bytes:
        ASSERT_NE(want, nullptr);
        ASSERT_LE(check.count, want->size());
        // Unlike reference_lines, this may end in the middle of a line.
        EXPECT_EQ(*got, want->substr(0, check.count)) << brief(*got);
        break;
      case Check::line_prefix: {
        ASSERT_NE(want, nullptr);
        EXPECT_TRUE(got->empty() || got->back() == '\n') << "a cut line: " << brief(*got);
        // If the file is longer than the reference, compare sees unequal lengths and does not
        // return 0, so extra text fails too.
        EXPECT_EQ(want->compare(0, got->size(), *got), 0) << "not the start of the reference: " << brief(*got);
        // Strictly shorter: a complete table would mean that the failure did not cut the run
        // short.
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
