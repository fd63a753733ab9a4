// The floor of a run, for time_programs: a program linked as the scans are
// that starts threads - 1 threads doing nothing (on stacks of the scans'
// size), joins them, and writes into the working directory the bytes of each
// file of a directory, as a scan writes its tables; nothing is computed.
//   floor_run THREADS DIR
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void* nothing(void*) { return nullptr; }

// Copies src into a new or cut file of the same name here, in the kernel.
bool copy_here(const std::string& dir, const char* name) {
  const int in = open((dir + "/" + name).c_str(), O_RDONLY);
  if (in < 0) return false;
  struct stat st {};
  const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = out >= 0 && fstat(in, &st) == 0;
  for (off_t left = ok ? st.st_size : 0; ok && left > 0;) {
    const ssize_t n = sendfile(out, in, nullptr, static_cast<std::size_t>(left));
    ok = n > 0;
    left -= n;
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_run THREADS DIR\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{128} << 10);
  for (int k = 1; k < threads; ++k) {
    pthread_t t;
    if (pthread_create(&t, &attr, nothing, nullptr) == 0) started.push_back(t);
  }
  const std::string dir = argv[2];
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 1;
  bool ok = true;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ok = copy_here(dir, e->d_name) && ok;
  }
  closedir(d);
  for (const pthread_t t : started) pthread_join(t, nullptr);
  return ok ? 0 : 1;
}
