// Under ThreadSanitizer, QProcess's children are started as forks.
//
// Qt starts a child with clone(CLONE_VM | CLONE_VFORK), which the tool's
// clone interceptor handles as a fork: the child then resets the tool's state
// in the memory it shares with its parent, and from then on the parent's main
// thread takes locks the tool does not see, so each of its locked accesses is
// reported as a race. The tool turns vfork into fork for the same reason; here
// the same is done for Qt's clone, which it runs unchanged otherwise (its
// child only sets up descriptors and execs, as after a fork).
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  auto* parentTid = va_arg(ap, pid_t*);
  void* tls = va_arg(ap, void*);
  auto* childTid = va_arg(ap, pid_t*);
  va_end(ap);
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  // The tool's interceptor, which calls the C library's.
  static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  constexpr int kShared = CLONE_VM | CLONE_VFORK;
  if ((flags & kShared) == kShared && !(flags & CLONE_THREAD)) flags &= ~kShared;
  return next(fn, stack, flags, arg, parentTid, tls, childTid);
}

#endif
