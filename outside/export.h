// The one visibility tag of libkjobs. The library is compiled with hidden
// visibility; KJOBS_EXPORT marks the classes and functions that hosts link
// against. Everything without it stays inside the shared library.
#ifndef KJOBS_OUTSIDE_EXPORT_H_
#define KJOBS_OUTSIDE_EXPORT_H_

#define KJOBS_EXPORT __attribute__((visibility("default")))
// Marks a member of an exported class that stays inside the library.
#define KJOBS_NO_EXPORT __attribute__((visibility("hidden")))

#endif  // KJOBS_OUTSIDE_EXPORT_H_
