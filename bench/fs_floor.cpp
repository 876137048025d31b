// What the file system alone takes for the files a toss or an export of N
// *.MSG messages must touch, without any mail processing: the floor under
// both tossers' figures in bench/toss_vs_crashmail.sh and
// bench/export_vs_crashmail.sh.
//
// Usage: fs_floor DIR N
// Makes 20 folders in DIR (which must be empty or missing) and prints one
// line per way of writing or reading N files of 1,200 bytes, round the 20
// folders as the benchmarks' messages are:
//   create        create, write, close (one writer; then two at once)
//   temp+rename   write under a temporary name, move it to its number
//                 without replacing (one writer; then two at once)
//   read          open, read, close each file
//   read+mark     open, read, write two bytes at their place, close
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <linux/fs.h>
#include <sys/syscall.h>

namespace {

constexpr int kFolders = 20;
constexpr std::size_t kBytes = 1200;

struct Folders {
  std::vector<int> fds;
};

Folders MakeFolders(const std::string& dir, const std::string& name) {
  Folders f;
  const std::string base = dir + "/" + name;
  mkdir(base.c_str(), 0755);
  for (int i = 0; i < kFolders; ++i) {
    const std::string path = base + "/area" + std::to_string(i);
    mkdir(path.c_str(), 0755);
    f.fds.push_back(open(path.c_str(), O_DIRECTORY | O_RDONLY));
    if (f.fds.back() < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  return f;
}

std::string MsgName(int i) { return std::to_string(i / kFolders + 1) + ".MSG"; }

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

// Writes messages i = first, first + step, ... below n.
void Write(const Folders& f, int n, int first, int step, bool viaTemp) {
  std::vector<char> bytes(kBytes, 'x');
  const std::string temp = "0.$" + std::to_string(first);
  for (int i = first; i < n; i += step) {
    const int dir = f.fds[static_cast<std::size_t>(i % kFolders)];
    const std::string name = MsgName(i);
    const int fd = openat(dir, viaTemp ? temp.c_str() : name.c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    Check(fd >= 0, "create");
    Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    if (viaTemp) {
      Check(syscall(SYS_renameat2, dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0,
            "rename");
    }
    Check(close(fd) == 0, "close");
  }
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimedWrite(const std::string& dir, const std::string& name, int n, int writers,
                  bool viaTemp) {
  const Folders f = MakeFolders(dir, name);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) threads.emplace_back(Write, std::cref(f), n, w, writers, viaTemp);
  for (auto& t : threads) t.join();
  return Seconds(start);
}

double TimedRead(const std::string& dir, const std::string& name, int n, bool mark) {
  const Folders f = MakeFolders(dir, name);
  std::vector<char> bytes(4096);
  sync();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const int fd = openat(f.fds[static_cast<std::size_t>(i % kFolders)], MsgName(i).c_str(),
                          (mark ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    Check(fd >= 0, "open");
    Check(read(fd, bytes.data(), bytes.size()) > 0, "read");
    if (mark) Check(pwrite(fd, bytes.data(), 2, 186) == 2, "pwrite");
    Check(close(fd) == 0, "close");
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fs_floor DIR N\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]);
  mkdir(dir.c_str(), 0755);
  std::printf("create       %.2f s, two writers %.2f s\n", TimedWrite(dir, "c1", n, 1, false),
              TimedWrite(dir, "c2", n, 2, false));
  std::printf("temp+rename  %.2f s, two writers %.2f s\n", TimedWrite(dir, "t1", n, 1, true),
              TimedWrite(dir, "t2", n, 2, true));
  std::printf("read         %.2f s\n", TimedRead(dir, "c1", n, false));
  std::printf("read+mark    %.2f s\n", TimedRead(dir, "c2", n, true));
  return 0;
}
