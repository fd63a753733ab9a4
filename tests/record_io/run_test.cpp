// The run object of the record I/O in process: runs made by the test, their
// diagnostics written to a file and their end thrown back to the test
// instead of ending it. Two runs in one process hold their files as two
// programs would.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/record_io/run.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using ws::Reason;
using ws::Use;
using RecordRun = ws::rio::Run;

// How a test run ended.
struct Ended {
  int status;
  int signal_number;
};
void throw_end(int status, int signal_number) { throw Ended{status, signal_number}; }

// A working directory for the test, entered for its lifetime, and a file for
// the diagnostics of its runs.
class InDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(top_.path());
    diagnostics_ = ::open((top_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(diagnostics_, 0);
    wstest::write_file(top_ / "stdin", "");
  }
  void TearDown() override {
    for (const int fd : inputs_) ::close(fd);
    ::close(diagnostics_);
    fs::current_path(old_);
  }
  std::string diagnostics() const { return wstest::read_file(top_ / "stderr"); }
  std::string file(const std::string& name) const { return wstest::read_file(top_ / name); }

  // A run of program "t", its standard input an empty file and its
  // standard output a file of its own (its end closes it).
  RecordRun* make_run() {
    const int in = ::open((top_ / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((top_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    inputs_.push_back(in);
    return new RecordRun("t", diagnostics_, throw_end, in, out);
  }

  // Runs body on a new run and returns how it ended.
  template <class Body>
  Ended run(Body body) {
    std::unique_ptr<RecordRun> made(make_run());
    RecordRun& r = *made;
    try {
      body(r);
    } catch (const Ended& e) {
      return e;
    }
    ADD_FAILURE() << "the run did not end";
    return {-1, 0};
  }

  wstest::TempDir top_;
  fs::path old_;
  int diagnostics_ = -1;
  std::vector<int> inputs_;
};

TEST_F(InDirectory, EndOfFileNamesTheUnitThatLostItsRows) {
  wstest::write_file(top_ / "W.dat", "0.05 1\n");
  fs::create_symlink("/dev/full", top_ / "Wout.dat");
  const Ended e = run([](RecordRun& r) {
    ws::rio::open_unit(r, 1, "W.dat", Use::read);
    ws::rio::open_unit(r, 2, "Wout.dat", Use::write);
    float a = 0, b = 0;
    r.set_step("pass", 1);
    ws::rio::read_free(r, 1, {&a, &b});
    ws::rio::write_layout(r, 2, "(F6.2,2X,F10.8)", {a, b});
    r.set_step("pass", 2);
    ws::rio::read_free(r, 1, {&a, &b});
  });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(diagnostics(),
            "t: pass 2: unit 1 (W.dat), line 2: end of file; unit 2 (Wout.dat): file cannot be written: No space left "
            "on device\n");
}

TEST_F(InDirectory, NormalEndKeepsEveryLine) {
  wstest::write_file(top_ / "W.dat", "ten\nearlier\nlines\n");
  const Ended e = run([](RecordRun& r) {
    ws::rio::open_unit(r, 1, "W.dat", Use::write);
    for (int i = 1; i <= 3; ++i) ws::rio::write_free(r, 1, "row", i);
    r.end();
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(diagnostics(), "");
  EXPECT_EQ(file("W.dat"), " row           1\n row           2\n row           3\n");
}

// Two runs side by side in one process: what the second may open while the
// first holds its files.
TEST_F(InDirectory, SecondRunEndsAtItsOpen) {
  struct Pair {
    const char* name;
    Use first, second;
    bool refused;
  };
  for (const Pair& p :
       {Pair{"write beside write", Use::write, Use::write, true},
        Pair{"read beside write", Use::write, Use::read, true}, Pair{"write beside read", Use::read, Use::write, true},
        Pair{"read beside read", Use::read, Use::read, false}}) {
    SCOPED_TRACE(p.name);
    wstest::write_file(top_ / "W.dat", "kept\n");
    ASSERT_EQ(::ftruncate(diagnostics_, 0), 0);
    std::unique_ptr<RecordRun> first(make_run());
    ws::rio::open_unit(*first, 1, "W.dat", p.first);
    bool ended = false;
    try {
      std::unique_ptr<RecordRun> second(make_run());
      second->set_step("opening the data files");
      ws::rio::open_unit(*second, 2, "W.dat", p.second);
    } catch (const Ended& e) {
      ended = true;
      EXPECT_EQ(e.status, 2);
    }
    EXPECT_EQ(ended, p.refused);
    EXPECT_EQ(diagnostics(), p.refused ? "t: opening the data files: unit 2 (W.dat): file cannot be opened: another "
                                         "run holds it\n"
                                       : "");
    EXPECT_EQ(file("W.dat"), "kept\n") << "nothing cut";
  }
}

// Out of memory outside a unit's I/O names the step only; inside one, the
// unit.
TEST_F(InDirectory, OutOfMemoryNamesTheStep) {
  const Ended e = run([](RecordRun& r) {
    ws::rio::open_unit(r, 1, "W.dat", Use::write);
    r.set_step("writing rows");
    r.fail(r.active_unit, Reason::out_of_memory);
  });
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(diagnostics(), "t: writing rows: out of memory\n");
}

}  // namespace
