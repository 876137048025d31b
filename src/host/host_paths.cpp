/*
 * Turns path texts into names that exist on disk, and copies a file when a rename cannot move it.
 * The text helpers cut a path at its slashes without touching the disk; the lookups build on them
 * and use stat to see what is there. PlaceForNew hands the directory part to MatchIgnoringCase,
 * which calls itself for a parent that does not exist as written. No state is kept between calls,
 * so each answer holds only for the moment of the lookup.
 */
#include "host/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/linux_host.h"

namespace vmr::host_paths {

namespace {

// A lone "/" survives, so the root never turns into an empty path: "a//" gives "a", "//" gives
// "/".
std::string WithoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// stat follows links, so a link to a regular file or directory counts, while a dangling link or a
// FIFO does not.
bool IsFileOrDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

}  // namespace

std::string ToHostPath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

// The result is for comparing, not for opening, since its letters are lowered. "\Mail\.\In\" gives
// "/mail/in"; "" and "." both give "". A ".." step stays as text.
std::string PlainDirText(const std::string& path) {
  const std::string p = ToHostPath(path);
  std::string out;
  if (!p.empty() && p.front() == '/') out = "/";
  std::size_t at = 0;
  // With no slash left, `slash` becomes p.size() and `at` then p.size() + 1, which ends the loop
  // after the last step.
  while (at <= p.size()) {
    const std::size_t slash = std::min(p.find('/', at), p.size());
    const std::string step = p.substr(at, slash - at);
    if (!step.empty() && step != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      for (char c : step) out += LowerAscii(c);
    }
    at = slash + 1;
  }
  return out;
}

// "a/b/" gives "a", "/a" gives "/", and a bare "a" gives ".".
std::string ParentOf(const std::string& path) {
  const std::string p = WithoutTrailingSlash(path);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return WithoutTrailingSlash(p.substr(0, slash));
}

std::string LastComponent(const std::string& path) {
  const std::string p = WithoutTrailingSlash(path);
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Answers the path with its last component spelt as on disk, or an empty string when nothing
// matches. The directory part stays as written if it exists, and a trailing slash is put back.
std::string MatchIgnoringCase(const std::string& path) {
  const std::string p = WithoutTrailingSlash(path);
  const std::string name = LastComponent(p);
  if (name.empty() || name == "/" || name == "." || name == "..") return {};
  const bool trailingSlash = p.size() != path.size();

  // The directory as the caller wrote it ("" when none), or looked up.
  const std::size_t slash = p.rfind('/');
  std::string dirText = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  std::string dirToOpen = dirText.empty() ? std::string(".") : dirText;
  // For "mail/in/12.MSG" with "Mail/In" on disk, this call looks up "mail/in", which in turn looks
  // up "mail". Each level drops one component, so the recursion ends.
  if (!IsDirectory(dirToOpen)) {
    const std::string found = MatchIgnoringCase(WithoutTrailingSlash(dirText));
    if (found.empty() || !IsDirectory(found)) return {};
    dirText = found + "/";
    dirToOpen = found;
  }

  std::string best;
  // A name with few letters (a message file "12.MSG", a packet's
  // extension) is looked for in the letter cases programs write: all
  // lower, all upper, and capitalised words ("12.msg", "12.MSG",
  // "12.Msg"), a few stat calls instead of reading a directory that may
  // hold tens of thousands of messages, for every new file. A name in a
  // random mix of cases ("12.mSg") is not looked for.
  std::size_t letters = 0;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
  }
  if (letters <= 4) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c & ~0x20) : c; };
    std::string allLower = name, allUpper = name, capitalised = name;
    bool wordStart = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      allLower[i] = lower(name[i]);
      allUpper[i] = upper(name[i]);
      const bool letter = allLower[i] >= 'a' && allLower[i] <= 'z';
      capitalised[i] = letter && wordStart ? allUpper[i] : allLower[i];
      wordStart = !letter;
    }
    for (const std::string* candidate : {&allLower, &allUpper, &capitalised}) {
      // A name with no letters, or one letter, is the same in every case.
      if ((candidate != &allLower && *candidate == allLower) ||
          (candidate == &capitalised && *candidate == allUpper)) {
        continue;
      }
      // Of several matches the smallest in byte order wins, here and in the directory scan below:
      // "12.MSG" comes before "12.Msg" and "12.msg". The scan thus does not depend on readdir's
      // order.
      if (!best.empty() && *candidate >= best) continue;
      if (IsFileOrDirectory(dirText + *candidate)) best = *candidate;
    }
    if (best.empty()) return {};
    return dirText + best + (trailingSlash ? "/" : "");
  }

  DIR* dp = ::opendir(dirToOpen.c_str());
  if (dp == nullptr) return {};
  while (const dirent* e = ::readdir(dp)) {
    const std::string candidate = e->d_name;
    if (!EqualIgnoringCase(candidate, name)) continue;
    if (!best.empty() && candidate >= best) continue;
    if (IsFileOrDirectory(dirText + candidate)) best = candidate;
  }
  ::closedir(dp);
  if (best.empty()) return {};
  return dirText + best + (trailingSlash ? "/" : "");
}

// Only the directory is looked up; the new name keeps its letter case. With "Mail" on disk,
// "mail/New.msg" gives "Mail/New.msg". The path comes back unchanged when no directory matches.
std::string PlaceForNew(const std::string& path) {
  const std::string p = WithoutTrailingSlash(path);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;
  const std::string dir = p.substr(0, slash);
  if (IsDirectory(dir)) return path;
  const std::string found = MatchIgnoringCase(dir);
  if (found.empty() || !IsDirectory(found)) return path;
  return WithoutTrailingSlash(found) + path.substr(slash);
}

// The source is removed last, after the copy is synced and closed, so a failure on the way leaves
// it whole. If that removal fails, both files remain and an error is answered.
DosError CopyAcrossFileSystems(const std::string& from, const std::string& to) {
  int in;
  do {
    in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return DosErrorFromErrno(errno, dos::kReadFault);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return dos::kAccessDenied;
  }
  int out;
  do {
    // O_EXCL refuses an existing `to`, so the unlink after a later failure removes a file created
    // here, not an older one.
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  } while (out < 0 && errno == EINTR);
  if (out < 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(in);
    return err == EEXIST ? dos::kAccessDenied : DosErrorFromErrno(err, dos::kWriteFault);
  }

  DosError result = dos::kOk;
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = DosErrorFromErrno(errno, dos::kReadFault);
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    // A write may take only part: after 40000 of 65536 bytes, the next turn offers the remaining
    // 25536.
    while (done < n) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = w < 0 ? DosErrorFromErrno(errno, dos::kWriteFault) : dos::kDiskFull;
        break;
      }
      done += w;
    }
    if (result != dos::kOk) break;
  }
  if (result == dos::kOk) {
    // The copy keeps the time of the original, as the renamed file would.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set after the last write, which would otherwise move the modification time on.
    if (::futimens(out, times) != 0 || ::fsync(out) != 0) {
      result = DosErrorFromErrno(errno, dos::kWriteFault);
    }
  }
  ::close(in);
  // A failed close spoils the copy too, but an earlier error is kept as the answer.
  if (::close(out) != 0 && result == dos::kOk) result = DosErrorFromErrno(errno, dos::kWriteFault);
  if (result != dos::kOk) {
    ::unlink(to.c_str());
    return result;
  }
  if (::unlink(from.c_str()) != 0) return DosErrorFromErrno(errno, dos::kAccessDenied);
  return dos::kOk;
}

}  // namespace vmr::host_paths
