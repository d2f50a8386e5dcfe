// Runs a program with a given standard input and captures its standard
// output, standard error and how it ended. For black-box tests of the workers.
#ifndef ZORVI_TESTS_RUN_PROCESS_H
#define ZORVI_TESTS_RUN_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testproc {

struct Result {
  std::string out;
  std::string err;
  bool exited = false;  // ended through exit; exitCode is then valid
  int exitCode = -1;    // 0..255, so a status of -1 shows as 255
  int signal = 0;       // the terminating signal when the program was killed
  bool timedOut = false;
};

// Runs path with no arguments, writes input to its standard input and then
// closes it. A program still running after timeoutMs is killed (timedOut).
inline Result run(const std::string &path, const std::string &input,
                  int timeoutMs = 60000) {
  Result r;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      close(fd);
    execl(path.c_str(), path.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // The child may stop reading early; writing must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  int inFd = inPipe[1];
  size_t written = 0;
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buf[4096];
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    int rc = poll(fds.data(), fds.size(), 100);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed > timeoutMs) {
      kill(pid, SIGKILL);
      r.timedOut = true;
      break;
    }
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    for (const pollfd &p : fds) {
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, input.data() + written, input.size() - written);
        if (n > 0) written += (size_t)n;
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n > 0) {
          (p.fd == outFd ? r.out : r.err).append(buf, (size_t)n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(p.fd);
          (p.fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

} // namespace testproc

#endif
