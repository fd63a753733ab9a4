// The real programs at several thread counts: every file, standard output,
// standard error and the status as with one thread, for ordinary runs and
// for runs whose writes fail while the workers are busy; and WS_THREADS
// itself, a malformed value refused before anything is written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "programs.h"
#include "tests/failure/harness.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

// Sets WS_THREADS for the runs of one scope (unset for nullopt), restoring
// it afterwards.
class ThreadsEnv {
 public:
  explicit ThreadsEnv(const std::optional<std::string>& value) {
    if (const char* old = getenv("WS_THREADS")) old_ = old;
    if (value)
      setenv("WS_THREADS", value->c_str(), 1);
    else
      unsetenv("WS_THREADS");
  }
  ~ThreadsEnv() {
    if (old_)
      setenv("WS_THREADS", old_->c_str(), 1);
    else
      unsetenv("WS_THREADS");
  }

 private:
  std::optional<std::string> old_;
};

struct Scenario {
  std::string name;
  std::string program;
  std::string input;
  std::vector<std::string> full_device{};  // data files linked to /dev/full
  std::uint64_t file_size_limit = 0;
  int status = 0;
  std::string err_has{};         // a part of standard error that the run must show
  unsigned memory_limit_mb = 0;  // 0: none (see wstest::RunOptions)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

wsfail::Outcome run_at(const Scenario& s, const std::optional<std::string>& threads) {
  ThreadsEnv env(threads);
  wstest::TempDir dir;
  for (const std::string& name : s.full_device) fs::create_symlink("/dev/full", dir / name);
  return wsfail::run(wstest::program_path(s.program), dir.path(), s.input, s.file_size_limit, false, s.memory_limit_mb);
}

class SameAtEveryThreadCount : public testing::TestWithParam<Scenario> {};

TEST_P(SameAtEveryThreadCount, FilesOutputAndStatusAsWithOneThread) {
  const Scenario& s = GetParam();
  const wsfail::Outcome one = run_at(s, "1");
  ASSERT_EQ(one.status, s.status) << one.err;
  EXPECT_NE(one.err.find(s.err_has), std::string::npos) << one.err;
  for (const std::optional<std::string>& threads : {std::optional<std::string>("2"), std::optional<std::string>("3"),
                                                    std::optional<std::string>("7"), std::optional<std::string>()}) {
    SCOPED_TRACE("WS_THREADS=" + threads.value_or("(unset)"));
    const wsfail::Outcome many = run_at(s, threads);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    ASSERT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, content] : one.files) {
      const auto it = many.files.find(name);
      ASSERT_NE(it, many.files.end()) << name;
      EXPECT_TRUE(it->second == content) << name << ": " << it->second.size() << " bytes, not " << content.size();
    }
  }
}

const std::string note = "floating-point exceptions raised during the run: invalid operation\n";
const std::string rows_failed = "writing rows: unit ";

INSTANTIATE_TEST_SUITE_P(
    Runs, SameAtEveryThreadCount,
    testing::Values(
        Scenario{"rscan_half", "rscan", "0.5\n", {}, 0, 0, ""},
        Scenario{"rscan_one", "rscan", "1\n", {}, 0, 0, "rscan: " + note},
        Scenario{"rscan_one_and_a_half", "rscan", "1.5\n", {}, 0, 0, "rscan: " + note},
        Scenario{"rscan_minus_one", "rscan", "-1\n", {}, 0, 0, "rscan: " + note},
        Scenario{"ascan_half", "ascan", "0.5\n", {}, 0, 0, ""},
        Scenario{"ascan_quarter", "ascan", "0.25\n", {}, 0, 0, ""},
        // Writes that fail while the workers are busy: the first data file,
        // the second one (the first must keep exactly what was written to it),
        // and a file size limit reached part way through a row.
        Scenario{"ascan_table_on_full_device", "ascan", "0.25\n", {"Wr.dat"}, 0, 2, rows_failed + "1 (Wr.dat)"},
        Scenario{
            "ascan_second_table_on_full_device", "ascan", "0.25\n", {"Wralt.dat"}, 0, 2, rows_failed + "2 (Wralt.dat)"},
        Scenario{"ascan_size_limit", "ascan", "0.25\n", {}, 200000, 2, rows_failed + "1 (Wr.dat)"},
        // rscan's tables fit in the unit buffers: its writes fail when the
        // data units are flushed before the closing line, after the workers
        // have ended.
        Scenario{"rscan_size_limit", "rscan", "1\n", {}, 300, 2, "writing the closing line: unit 1 (W.dat)"},
        Scenario{"rscan_table_on_full_device", "rscan", "0.5\n", {"Wconst.dat"}, 0, 2, "unit 3 (Wconst.dat)"},
        // An address space too small for the stacks of all the threads: those
        // that cannot be created leave their rows to the others. (Under ASan
        // the limit is on single allocations and every thread is created.)
        Scenario{"rscan_no_room_for_thread_stacks", "rscan", "1\n", {}, 0, 0, "rscan: " + note, 24}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(WsThreads, OrdinaryRunsShowTheirRows) {
  // The scenarios above compare runs with each other; these pin what they
  // compare, so that two equally broken runs cannot pass.
  const wsfail::Outcome r = run_at(Scenario{"", "rscan", "0.5\n", {}, 0, 0, ""}, "3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " alpha=\n" + wstest::closing_line(14));
  EXPECT_EQ(wstest::split_lines(r.files.at("W.dat")).size(), 7u);
  const wsfail::Outcome a = run_at(Scenario{"", "ascan", "0.25\n", {}, 0, 0, ""}, "3");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, " r=\n" + wstest::closing_line(38976));
  EXPECT_EQ(wstest::split_lines(a.files.at("Wralt.dat")).size(), 38976u);
}

TEST(WsThreads, LittleMemoryEndsTheRunCleanly) {
  // With threads, a small address space runs out at a place that depends on
  // where the threads' stacks and the rows' buffers land (memory a worker
  // cannot get is reported by the main thread). Whatever the limit, the run
  // either gives the files of an unlimited run, or fails with one line
  // naming the lack of memory and leaves whole lines of those files.
  const Scenario s{"", "ascan", "0.25\n", {}, 0, 0, ""};
  const wsfail::Outcome full = run_at(s, "1");
  ASSERT_EQ(full.status, 0) << full.err;
  for (const unsigned mb : {10u, 12u, 16u, 20u, 24u, 32u}) {
    SCOPED_TRACE(std::to_string(mb) + " MiB");
    Scenario limited = s;
    limited.memory_limit_mb = mb;
    const wsfail::Outcome o = run_at(limited, "7");
    if (o.status == 0) {
      EXPECT_EQ(o.err, full.err);
      EXPECT_TRUE(o.files == full.files);
      continue;
    }
    ASSERT_EQ(o.status, 2) << o.err;
    wsfail::expect_diagnostic("ascan", o.err, {"writing rows: ", "out of memory"});
    for (const auto& [name, content] : o.files) {
      const std::string& whole = full.files.at(name);
      EXPECT_EQ(whole.compare(0, content.size(), content), 0) << name << " is not a beginning of the full file";
      EXPECT_TRUE(content.empty() || content.back() == '\n') << name << " ends in a partial line";
    }
  }
}

TEST(WsThreads, ThreadsAskedForCostNoMemoryWhenTheyCannotRun) {
  // Under an address-space limit that one thread's run fits in, more
  // threads asked for may only be fewer threads that run: the same files,
  // output and status, never a lack of memory. (Under ASan the limit is on
  // single allocations.) rscan 0.5 at 6 MiB: the heap grown in steps too
  // large for the limit once there are threads.
  for (const Scenario& s : {Scenario{.name = "", .program = "ascan", .input = "-0.3\n"},
                            Scenario{.name = "", .program = "rscan", .input = "0.5\n"}}) {
    SCOPED_TRACE(s.program + " " + s.input);
    for (const unsigned mb : {3u, 4u, 6u, 10u}) {
      SCOPED_TRACE(std::to_string(mb) + " MiB");
      Scenario limited = s;
      limited.memory_limit_mb = mb;
      const wsfail::Outcome one = run_at(limited, "1");
      ASSERT_EQ(one.status, 0) << one.err;
      for (const char* threads : {"2", "8", "1024"}) {
        SCOPED_TRACE(std::string("WS_THREADS=") + threads);
        const wsfail::Outcome many = run_at(limited, threads);
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.err, one.err);
        EXPECT_TRUE(many.files == one.files);
      }
    }
  }
}

// A value of WS_THREADS and the diagnostic's echo of it: control characters
// and other bytes outside printable ASCII as \xHH, so that a value cannot
// move the cursor or forge a second line.
struct Malformed {
  std::string value;
  std::string shown;
};
void PrintTo(const Malformed& m, std::ostream* os) { *os << '"' << m.shown << '"'; }

class MalformedThreads : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedThreads, RefusedBeforeAnythingIsWritten) {
  for (const std::string program : {"rscan", "ascan"}) {
    SCOPED_TRACE(program);
    const wsfail::Outcome o = run_at(Scenario{"", program, "0.5\n", {}, 0, 0, ""}, GetParam().value);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "") << "no prompt";
    EXPECT_EQ(o.err,
              program + ": WS_THREADS must be a whole number from 1 to 1024, not \"" + GetParam().shown + "\"\n");
    EXPECT_TRUE(o.files.empty()) << "no file opened";
  }
}

Malformed as_is(const std::string& value) { return {value, value}; }

INSTANTIATE_TEST_SUITE_P(Values, MalformedThreads,
                         testing::Values(as_is(""), as_is("0"), as_is("-1"), as_is("+2"), as_is(" 2"), as_is("2 "),
                                         as_is("2x"), as_is("abc"), as_is("1025"), as_is("99999999999"), as_is("0x4"),
                                         Malformed{"2\x1b[2J", "2\\x1B[2J"},
                                         Malformed{"1\nrscan: ok", "1\\x0Arscan: ok"},
                                         Malformed{"\t2\r", "\\x092\\x0D"}, Malformed{"2\xc3\xa9", "2\\xC3\\xA9"}));

TEST(WsThreads, LargestValueIsAccepted) {
  const wsfail::Outcome o = run_at(Scenario{"", "rscan", "0.5\n", {}, 0, 0, ""}, "1024");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, " alpha=\n" + wstest::closing_line(14));
}

}  // namespace
