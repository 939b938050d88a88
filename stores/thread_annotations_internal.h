// Lock annotations that clang's -Wthread-safety checks (the lint build turns
// them on), and the mutex the stores hold while a call runs. With another
// compiler the annotations are empty. Internal to the library.
#ifndef KJOBS_STORES_THREAD_ANNOTATIONS_INTERNAL_H_
#define KJOBS_STORES_THREAD_ANNOTATIONS_INTERNAL_H_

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

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_THREAD_ANNOTATIONS_INTERNAL_H_
