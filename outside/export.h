// The one visibility tag of libkjobs. The library is compiled with hidden
// visibility; KJOBS_EXPORT marks the classes and functions that hosts link
// against. Everything without it stays inside the shared library.
#ifndef KJOBS_OUTSIDE_EXPORT_H_
#define KJOBS_OUTSIDE_EXPORT_H_

#define KJOBS_EXPORT __attribute__((visibility("default")))

#endif  // KJOBS_OUTSIDE_EXPORT_H_
