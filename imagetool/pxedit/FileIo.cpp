// Whole-file reads with a size limit, and writes that replace a file whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "Codecs.h"

namespace pxedit {

namespace {
// The system's reason in the operators' words; the C library's text for the rare others.
std::string Reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOENT:
      return "文件或文件夹不存在";
    case ENOTDIR:
      return "路径中有一项不是文件夹";
    case EISDIR:
      return "是一个文件夹";
    case EROFS:
      return "文件系统是只读的";
    case ENOSPC:
      return "磁盘已满";
    case EDQUOT:
      return "超出磁盘配额";
    case ENAMETOOLONG:
      return "文件名太长";
    case EIO:
      return "读写设备出错";
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    default:
      return std::strerror(error);
  }
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + Reason(errno);
}
}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool ReadFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  // Non-blocking, so that a pipe under a picture's name cannot hold the reader up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = SystemError("不能打开", path);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "不是普通文件: " + path;
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    if (error) *error = "文件太大: " + path;
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) {
    if (error) *error = SystemError("不能读取", path);
    out.clear();
    return false;
  }
  return true;
}

namespace {

// The file a name leads to: a symbolic link is followed (a dangling one to where it points),
// so that writing replaces the link's target and keeps the link.
std::string Followed(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
    const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) break;
    const std::string link(buffer.data(), static_cast<size_t>(n));
    if (link[0] == '/') {
      target = link;
    } else {
      const size_t slash = target.find_last_of('/');
      target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
  }
  return target;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size, std::string* error,
                     const std::atomic<bool>* cancel) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string target = Followed(path);
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // The file replaced keeps its permission bits, owner and group.
  struct stat old;
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A short temporary name, whatever the length of the file's own.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".pixmora-%08llx.part", static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    temp = folder + name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = SystemError("不能写入", path);
    return false;
  }
  bool ok = true;
  if (replacing) {
    // Another owner is kept where the process may give the file to it (as root, or the same).
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = false;
  }
  size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  const int savedErrno = errno;
  if (::close(fd) != 0) ok = false;
  // Cancelled while writing: the file in hand is abandoned, the old one left as it was.
  const bool cancelled = ok && cancel && cancel->load();
  if (ok && !cancelled && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok || cancelled) {
    errno = errno ? errno : savedErrno;
    if (error) *error = cancelled ? std::string("已取消") : SystemError("不能写入", path);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace pxedit
