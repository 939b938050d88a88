// Lock annotations that clang's -Wthread-safety checks (the tsa build, `make
// tsa`, makes every violation an error; the fuzz build checks them too), and
// the mutexes they name: Mutex, which the stores hold while a call runs, and
// RecursiveMutex, the journal's. With another compiler the annotations are
// empty. Public because public headers (agent/journal.h) annotate their
// members; hosts need not use it.
#ifndef KJOBS_OUTSIDE_THREAD_ANNOTATIONS_H_
#define KJOBS_OUTSIDE_THREAD_ANNOTATIONS_H_

#include <mutex>

#if defined(__clang__)
#define KJOBS_TSA(x) __attribute__((x))
#else
#define KJOBS_TSA(x)
#endif

#define KJOBS_CAPABILITY(name) KJOBS_TSA(capability(name))
#define KJOBS_SCOPED_CAPABILITY KJOBS_TSA(scoped_lockable)
#define KJOBS_GUARDED_BY(m) KJOBS_TSA(guarded_by(m))
#define KJOBS_PT_GUARDED_BY(m) KJOBS_TSA(pt_guarded_by(m))
#define KJOBS_REQUIRES(...) KJOBS_TSA(requires_capability(__VA_ARGS__))
#define KJOBS_EXCLUDES(...) KJOBS_TSA(locks_excluded(__VA_ARGS__))
#define KJOBS_ACQUIRE(...) KJOBS_TSA(acquire_capability(__VA_ARGS__))
#define KJOBS_RELEASE(...) KJOBS_TSA(release_capability(__VA_ARGS__))
// For a helper that runs a caller's function under the caller's lock, which
// the helper cannot name.
#define KJOBS_NO_THREAD_SAFETY_ANALYSIS KJOBS_TSA(no_thread_safety_analysis)

namespace kjobs::detail {

// std::mutex as a capability the analysis knows.
class KJOBS_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(Mutex const&) = delete;
  Mutex& operator=(Mutex const&) = delete;

  void Lock() KJOBS_ACQUIRE() { mutex_.lock(); }
  void Unlock() KJOBS_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the scope that declares it.
class KJOBS_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KJOBS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() KJOBS_RELEASE() { mutex_.Unlock(); }
  MutexLock(MutexLock const&) = delete;
  MutexLock& operator=(MutexLock const&) = delete;

 private:
  Mutex& mutex_;
};

// std::recursive_mutex as a capability. The analysis checks that what it
// guards is reached with it held; taking it again inside a call that holds
// it is allowed at run time and not seen by the analysis (a function that
// may be entered either way carries no KJOBS_EXCLUDES).
class KJOBS_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(RecursiveMutex const&) = delete;
  RecursiveMutex& operator=(RecursiveMutex const&) = delete;

  void Lock() KJOBS_ACQUIRE() { mutex_.lock(); }
  void Unlock() KJOBS_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex for the scope that declares it. Also a lock that a
// std::condition_variable_any waits with (lock, unlock), which give the
// mutex up during the wait and have it again after.
class KJOBS_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) KJOBS_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~RecursiveMutexLock() KJOBS_RELEASE() { mutex_.Unlock(); }
  RecursiveMutexLock(RecursiveMutexLock const&) = delete;
  RecursiveMutexLock& operator=(RecursiveMutexLock const&) = delete;

  void lock() KJOBS_ACQUIRE() { mutex_.Lock(); }
  void unlock() KJOBS_RELEASE() { mutex_.Unlock(); }

 private:
  RecursiveMutex& mutex_;
};

}  // namespace kjobs::detail

#endif  // KJOBS_OUTSIDE_THREAD_ANNOTATIONS_H_
