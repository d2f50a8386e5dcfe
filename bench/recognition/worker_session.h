// A long-lived recognizer worker driven over pipes the way a host drives it:
// one request written to its standard input, one answer line read back, then
// the next request. Header-only so that the benchmarks and the evaluation
// tool share it without a library.
#ifndef ZORVI_BENCH_WORKER_SESSION_H
#define ZORVI_BENCH_WORKER_SESSION_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace workersession {

class Session {
public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session() { kill_now(); }

  // Starts the program at path with no arguments. Its standard error goes to
  // errPath (appended), or stays this process's when errPath is empty. A
  // non-zero addressLimit caps its address space (bytes, as ulimit -v).
  bool start(const std::string &path, const std::string &errPath = "",
             unsigned long long addressLimit = 0) {
    kill_now();
    signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0)
      return false;
    if (pipe(outPipe) != 0) {
      close(inPipe[0]);
      close(inPipe[1]);
      return false;
    }
    int errFd = -1;
    if (!errPath.empty())
      errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid < 0) {
      for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errFd})
        if (fd >= 0)
          close(fd);
      return false;
    }
    if (pid == 0) {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      if (errFd >= 0)
        dup2(errFd, 2);
      for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
        close(fd);
      if (addressLimit) {
        struct rlimit lim = {(rlim_t)addressLimit, (rlim_t)addressLimit};
        setrlimit(RLIMIT_AS, &lim);
      }
      execl(path.c_str(), path.c_str(), (char *)nullptr);
      _exit(127);
    }
    if (errFd >= 0)
      close(errFd);
    close(inPipe[0]);
    close(outPipe[1]);
    fcntl(inPipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    buf_.clear();
    ended_ = false;
    status_ = 0;
    usage_ = {};
    return true;
  }

  pid_t pid() const { return pid_; }

  // True while the process runs (it may be a zombie only until this call).
  bool alive() {
    if (pid_ < 0 || ended_)
      return false;
    int st = 0;
    pid_t r = wait4(pid_, &st, WNOHANG, &usage_);
    if (r == pid_) {
      ended_ = true;
      status_ = st;
      return false;
    }
    return r == 0;
  }

  // True once the worker's standard output has ended (it closed it or
  // ended); waits up to timeoutMs for the process itself to end too.
  bool ended(int timeoutMs) {
    if (out_ >= 0)
      return false;
    long deadline = now_ms() + timeoutMs;
    while (alive() && now_ms() < deadline)
      usleep(1000);
    return true;
  }

  // Writes the whole text to the worker's standard input.
  bool send(const std::string &text) {
    if (in_ < 0)
      return false;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(in_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      done += (size_t)n;
    }
    return true;
  }

  // The next line of the worker's standard output, without its line feed.
  // False when none is complete within timeoutMs or the output has ended.
  bool read_line(std::string *line, int timeoutMs) {
    long deadline = now_ms() + timeoutMs;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line->assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      if (out_ < 0)
        return false;
      long left = deadline - now_ms();
      if (left <= 0)
        return false;
      pollfd p{out_, POLLIN, 0};
      int rc = poll(&p, 1, (int)(left > 1000000 ? 1000000 : left));
      if (rc < 0 && errno == EINTR)
        continue;
      if (rc <= 0)
        continue;
      char chunk[8192];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buf_.append(chunk, (size_t)n);
    }
  }

  // Peak and current resident memory of the worker in kB (VmHWM, VmRSS);
  // -1 when the process status cannot be read.
  long peak_kb() const { return status_kb("VmHWM:"); }
  // Peak resident memory of the worker's whole life in kB, once it has ended
  // and been reaped (alive() said false); -1 before.
  long life_peak_kb() const { return ended_ ? usage_.ru_maxrss : -1; }
  long resident_kb() const { return status_kb("VmRSS:"); }

  // Processor time the worker has used so far (user and system), in
  // seconds; -1 when it cannot be read.
  double cpu_seconds() const {
    if (pid_ < 0 || ended_)
      return -1;
    std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
      return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strrchr(buf, ')');  // the command name may hold blanks
    unsigned long long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
      return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
  }

  // Starts a new peak: the kernel sets VmHWM back to the current resident
  // size. False when the kernel refuses.
  bool reset_peak() const {
    if (pid_ < 0)
      return false;
    std::string path = "/proc/" + std::to_string(pid_) + "/clear_refs";
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
  }

  // Closes the worker's input (its end of input stops it) and waits up to
  // timeoutMs for it to end, killing it after that. Returns the wait status.
  int finish(int timeoutMs) {
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
    }
    long deadline = now_ms() + timeoutMs;
    while (alive() && now_ms() < deadline) {
      std::string ignored;
      if (!read_line(&ignored, 20))
        usleep(1000);
    }
    kill_now();
    return status_;
  }

  // Ends the worker at once (if it still runs) and reaps it.
  void kill_now() {
    if (in_ >= 0)
      close(in_);
    if (out_ >= 0)
      close(out_);
    in_ = out_ = -1;
    if (pid_ >= 0 && alive()) {
      kill(pid_, SIGKILL);
      int st = 0;
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      status_ = st;
      ended_ = true;
    }
    pid_ = -1;
  }

  // Wait status of the ended worker (valid once alive() said false).
  int status() const { return status_; }

private:
  static long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
  }

  long status_kb(const char *key) const {
    if (pid_ < 0 || ended_)
      return -1;
    std::string path = "/proc/" + std::to_string(pid_) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
      return -1;
    char line[256];
    long kb = -1;
    size_t klen = strlen(key);
    while (fgets(line, sizeof line, f))
      if (!strncmp(line, key, klen)) {
        kb = atol(line + klen);
        break;
      }
    fclose(f);
    return kb;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  bool ended_ = false;
  int status_ = 0;
  struct rusage usage_ = {};
};

// A JSON string literal of a text (quotes, backslashes and control bytes
// escaped).
inline std::string json_quote(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += (char)c;
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += (char)c;
    }
  }
  return o + "\"";
}

// The request line that asks for the recognition of an ink text.
inline std::string ink_request(const std::string &ink) {
  return "{\"input\": " + json_quote(ink) + "}\n";
}

} // namespace workersession

#endif
