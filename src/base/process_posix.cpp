// Child processes on POSIX systems: posix_spawn into a new process group, one
// I/O thread per child that polls its three pipes, its exit (a pidfd where the
// kernel has them) and stop requests.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/process.h"
#include "base/process_output.h"
#include "base/select.h"
#include "base/strings.h"

extern char** environ;

namespace ostrel::base {

namespace {

std::string errnoText(int e) {
  std::string s = std::strerror(e);
  // Lowers the first letter so the text reads on after a colon: "No such file" becomes "no such
  // file". Two capitals at the start are taken as an acronym and kept.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// Setting -1 makes a second call harmless and tells the loop that the stream is done.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

using SteadyTime = std::chrono::steady_clock::time_point;

}  // namespace

std::optional<Error> ProcessResult::ExitError() const {
  // A process ended by a signal has ExitCode -1, so it never passes as a success here.
  if (ExitCode == 0) return std::nullopt;
  if (Signal != 0) {
    const char* name = ::sigabbrev_np(Signal);
    std::string desc = Signal == SIGKILL ? "killed" : Signal == SIGTERM ? "terminated" : "";
    // SIGSEGV gives "signal: SIGSEGV"; a signal without an abbreviation is shown by its number.
    if (desc.empty()) desc = name ? std::string("SIG") + name : Sprintf("%d", Signal);
    return Error("signal: " + desc);
  }
  return Errorf("exit status %d", ExitCode);
}

// Everything one child needs, shared by its callers and its I/O thread. The descriptors and inOff
// belong to the thread once it runs, except wakeW, which callers write to. The flags and the
// result are guarded by mu.
struct Process::Impl : detail::ProcessCore {
  ProcessOptions opts;
  pid_t pid = -1;
  int pidfd = -1;
  int inFd = -1, outFd = -1, errFd = -1;
  int wakeR = -1, wakeW = -1;

  // I/O thread state.
  size_t inOff = 0;
  // Holds references to opts, result and mu, so it is declared after opts, and the options are
  // later assigned into opts rather than replacing the object.
  detail::ProcessOutput output{opts, result, mu};

  // Runs after End has joined the thread, or when Start fails before there is one. Both wake ends
  // stay open until here, so a late Stop still writes to a whole pipe.
  ~Impl() {
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
    closeFd(wakeR);
    closeFd(wakeW);
    closeFd(pidfd);
  }

  void wake() override {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakeW, &c, 1);  // a full pipe already wakes
  }

  void signalGroup(int sig) const {
    // The group outlives its leader while any member lives, and its id is not
    // reused meanwhile, so this reaches the whole tree and nobody else.
    ::kill(-pid, sig);
  }

  void failOut(Error e) {
    output.FailOut(std::move(e));
    closeFd(outFd);
  }

  bool tryReap() {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child runs. After a success the loop does not call this again,
    // since the pid is then free for reuse.
    if (r != pid) return false;
    std::lock_guard lock(mu);
    if (WIFEXITED(status)) {
      result.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.ExitCode = -1;
      result.Signal = WTERMSIG(status);
    }
    return true;
  }

  void readFrom(int& fd, bool isOut) {
    char buf[65536];
    // A bounded number of reads per round keeps standard input and the other
    // stream served while one floods.
    for (int round = 0; fd >= 0 && round < 16; ++round) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        std::string_view chunk(buf, static_cast<size_t>(n));
        if (isOut) {
          // Closing sets the caller's outFd to -1 through the reference, which also ends this
          // loop.
          if (!output.Out(chunk)) closeFd(fd);
        } else {
          output.Err(chunk);
        }
        // A short read means the pipe was most likely drained; poll reports whatever comes later.
        if (static_cast<size_t>(n) < sizeof buf) return;
        continue;
      }
      if (n == 0) {
        // End of file comes only when every process holding the write end has closed it, not
        // merely the program itself.
        closeFd(fd);
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (isOut) {
        failOut(Errorf("read standard output: %s", errnoText(errno)));
      } else {
        closeFd(fd);
      }
      return;
    }
  }

  void writeIn() {
    while (inFd >= 0 && inOff < opts.Stdin.size()) {
      size_t chunk = std::min<size_t>(65536, opts.Stdin.size() - inOff);
      ssize_t n = ::write(inFd, opts.Stdin.data() + inOff, chunk);
      if (n > 0) {
        // A pipe may take only part of the data. inOff remembers how far it got, and the next
        // POLLOUT goes on from there.
        inOff += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      closeFd(inFd);  // EPIPE: the child stopped reading; not our failure
      return;
    }
    // The child sees the end of its input only once this end is closed.
    if (inOff >= opts.Stdin.size()) closeFd(inFd);
  }

  void loop() {
    // A child that stops reading makes our writes fail with EPIPE; blocked
    // here, the signal that comes with it cannot end the whole program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    bool reaped = false, termSent = false, killSent = false;
    // Deadlines for the kill after a stop and for closing streams that leftover processes hold
    // open; empty while not running.
    std::optional<SteadyTime> killAt, closeAt;
    auto closeOutputs = [&] {
      closeFd(outFd);
      closeFd(errFd);
    };
    while (true) {
      auto now = std::chrono::steady_clock::now();
      bool stopReq, killReq;
      {
        std::lock_guard lock(mu);
        stopReq = stopRequested;
        killReq = killRequested;
      }
      if (killReq && !killSent) {
        signalGroup(SIGKILL);
        killSent = true;
        // The streams are closed without waiting for end of file, since a descendant that left the
        // group could still hold them.
        closeOutputs();
      }
      // termSent keeps the signal and the start of the grace period to a single time, though
      // stopRequested stays set. After a kill there is nothing left to ask.
      if (stopReq && !termSent && !killSent) {
        signalGroup(SIGTERM);
        termSent = true;
        killAt = now + opts.Grace;
      }
      if (killAt && now >= *killAt) {
        // A Kill during the grace period has already sent the signal.
        if (!killSent) signalGroup(SIGKILL);
        killSent = true;
        killAt.reset();
        closeOutputs();
      }
      if (closeAt && now >= *closeAt) {
        closeOutputs();
        closeAt.reset();
      }
      if (!reaped && tryReap()) {
        reaped = true;
        closeFd(inFd);
        // The program is gone but something it started may still hold its output. StreamGrace
        // counts from this moment.
        if ((outFd >= 0 || errFd >= 0) && !closeAt) closeAt = now + opts.StreamGrace;
      }
      // Both conditions are needed: output may still be unread after the exit, and a program may
      // close its streams long before it ends.
      if (reaped && outFd < 0 && errFd < 0) break;

      pollfd fds[5];
      int nfds = 0;
      // Adds a descriptor and returns its index, or -1 for a closed one, so the checks after poll
      // can skip it.
      auto add = [&](int fd, short events) {
        if (fd < 0) return -1;
        fds[nfds] = pollfd{fd, events, 0};
        return nfds++;
      };
      int iWake = add(wakeR, POLLIN);
      // A pidfd stays readable once the child has ended, so polling it after the reap would make
      // every poll return at once.
      int iPid = reaped ? -1 : add(pidfd, POLLIN);
      int iIn = add(inFd, POLLOUT);
      int iOut = add(outFd, POLLIN);
      int iErr = add(errFd, POLLIN);
      int timeout = -1;
      for (const auto& t : {killAt, closeAt}) {
        if (!t) continue;
        // Rounded up, so that poll does not wake just before the deadline and spin: 0.4 ms left
        // waits 1 ms. The nearer deadline wins, and one already passed gives 0.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*t - now).count();
        int m = static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
        timeout = timeout < 0 ? m : std::min(timeout, m);
      }
      // Without a pidfd the exit has no wake-up of its own: look often.
      if (!reaped && pidfd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
      int r = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;  // cannot happen with valid descriptors; avoid spinning
      }
      if (iWake >= 0 && fds[iWake].revents) {
        char buf[64];
        // Empties the non-blocking pipe; the bytes themselves mean nothing. The flags are read
        // afterwards, at the top, so a request arriving in between leaves a new byte and is not
        // missed.
        while (::read(wakeR, buf, sizeof buf) > 0) {
        }
      }
      (void)iPid;  // a readable pidfd is handled by tryReap at the top
      if (iIn >= 0 && fds[iIn].revents) {
        if (fds[iIn].revents & (POLLERR | POLLHUP | POLLNVAL)) {
          closeFd(inFd);
        } else {
          writeIn();
        }
      }
      // Any event leads to a read, a hang-up included: the read takes what is left in the pipe and
      // then finds the end of file that closes it.
      if (iOut >= 0 && fds[iOut].revents) readFrom(outFd, true);
      if (iErr >= 0 && fds[iErr].revents) readFrom(errFd, false);
    }
    if (!reaped) {
      // Only reached if poll failed: make sure the child is gone and reaped.
      signalGroup(SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    output.Finish();
    closeFd(inFd);
    closeOutputs();
    // Set last, after the final line has been handed over, because Wait returns the result as soon
    // as it sees this.
    exited.Set();
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Process>> Process::Start(ProcessOptions opts) {
  if (opts.Program.empty()) return Fail(Error("start: no program given"));
  const std::string prog = opts.Program;
  // Checked before the spawn so the error can name the folder; the spawn alone would return just
  // an error number.
  if (!opts.Dir.empty()) {
    struct stat st {};
    if (::stat(opts.Dir.c_str(), &st) != 0) {
      return Fail(Errorf("start %s: chdir %s: %s", prog, opts.Dir, errnoText(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return Fail(Errorf("start %s: chdir %s: not a directory", prog, opts.Dir));
  }
  auto impl = std::make_unique<Impl>();
  int in[2], out[2], err[2], wk[2];
  // Close-on-exec keeps these ends out of other children started meanwhile. One of them holding a
  // write end would hold back the end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(Errorf("start %s: pipe: %s", prog, errnoText(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return Fail(Errorf("start %s: pipe: %s", prog, errnoText(e)));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return Fail(Errorf("start %s: pipe: %s", prog, errnoText(e)));
  }
  if (::pipe2(wk, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return Fail(Errorf("start %s: pipe: %s", prog, errnoText(e)));
  }
  // From here impl owns this process's ends and closes them on a failed start.
  impl->inFd = in[1];
  impl->outFd = out[0];
  impl->errFd = err[0];
  impl->wakeR = wk[0];
  impl->wakeW = wk[1];
  // The child's ends are closed here right after the spawn, whatever its outcome. If this process
  // kept out[1], outFd would never reach end of file.
  int childIn = in[0], childOut = out[1], childErr = err[1];

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // The copies made by dup2 lose close-on-exec, so exactly these three stay open in the new
  // program.
  posix_spawn_file_actions_adddup2(&fa, childIn, 0);
  posix_spawn_file_actions_adddup2(&fa, childOut, 1);
  posix_spawn_file_actions_adddup2(&fa, childErr, 2);
  if (!opts.Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.Dir.c_str());
  // The child gets the usual signal defaults back, and nothing blocked.
  sigset_t def, none;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec, so the child would otherwise inherit that from
  // this process.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&def, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group whose id is the child's pid, which signalGroup relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The pointers borrow from prog and opts, which both have to last until the spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (auto& a : opts.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  // A list that is present but empty gives the child an empty environment, unlike an absent one.
  if (opts.Env) {
    for (auto& e : *opts.Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }
  pid_t pid = -1;
  int rc = prog.find('/') != std::string::npos ? ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), env)
                                               : ::posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(childIn);
  ::close(childOut);
  ::close(childErr);
  // The spawn functions return the error number instead of setting errno.
  if (rc != 0) return Fail(Errorf("start %s: %s", prog, errnoText(rc)));

  impl->pid = pid;
#ifdef SYS_pidfd_open
  // The child is not reaped yet, so its pid cannot have passed to another process. On failure this
  // is -1 and the loop looks every 10 ms instead.
  impl->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  // Only this process's ends become non-blocking; the child's own ends keep the blocking mode that
  // programs expect.
  setNonBlocking(impl->inFd);
  setNonBlocking(impl->outFd);
  setNonBlocking(impl->errFd);
  // Has to precede the thread, which reads the options through impl.
  impl->opts = std::move(opts);
  if (impl->opts.Stdin.empty()) closeFd(impl->inFd);
  // The pointer stays valid when the unique_ptr moves, and the destructor joins the thread before
  // Impl is freed.
  Impl* raw = impl.get();
  impl->io = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::~Process() {
  if (impl_) impl_->End();
}

int Process::Pid() const { return static_cast<int>(impl_->pid); }
const Event& Process::Exited() const { return impl_->exited; }
void Process::Stop() { impl_->Request(false); }
void Process::Kill() { impl_->Request(true); }
Result<ProcessResult> Process::Wait(const Context& ctx) { return impl_->Wait(ctx); }

Result<std::string> LookPath(std::string_view name, std::string_view pathList) {
  // Folders carry execute bits too, hence the test for a regular file.
  auto executable = [](const std::string& path) {
    struct stat st {};
    // The mode bits too: for root access(X_OK) passes on files nobody may execute.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return Fail(Error("executable file not found in $PATH"));
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (executable(p)) return p;
    return Fail(Errorf("%s: not an executable file", p));
  }
  // The first folder with a match wins.
  for (std::string_view dir : Split(pathList, ":")) {
    if (dir.empty()) continue;  // an empty entry would mean the current folder: never searched
    std::string p = std::string(dir) + "/" + std::string(name);
    if (executable(p)) return p;
  }
  return Fail(Errorf("%s: executable file not found in $PATH", name));
}

}  // namespace ostrel::base

#endif  // _WIN32
