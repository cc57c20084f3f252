// File status calls for the chunk file code. The 32-bit Linux plug-in must load on the oldest
// systems its hosts run on, so there these calls bind to the C library's first versions of them
// (newer libraries keep those for old programs); everywhere else they are the plain calls.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>

#if defined(__linux__) && defined(__i386__)
extern "C" {
int __fxstat(int version, int descriptor, struct stat *status);
int __lxstat(int version, const char *path, struct stat *status);
int kvFcntlFirst(int descriptor, int command, ...);
}
__asm__(".symver __fxstat,__fxstat@GLIBC_2.0");
__asm__(".symver __lxstat,__lxstat@GLIBC_2.0");
__asm__(".symver kvFcntlFirst,fcntl@GLIBC_2.0");

// The layout of `struct stat` that these first versions fill.
constexpr int kStatVersion = 3;
inline int fileStatus(int descriptor, struct stat *status) {
  return __fxstat(kStatVersion, descriptor, status);
}
inline int linkStatus(const char *path, struct stat *status) {
  return __lxstat(kStatVersion, path, status);
}
inline int fileFlags(int descriptor) {
  return kvFcntlFirst(descriptor, F_GETFL);
}
inline int setFileFlags(int descriptor, int flags) {
  return kvFcntlFirst(descriptor, F_SETFL, flags);
}
#else
inline int fileStatus(int descriptor, struct stat *status) {
  return fstat(descriptor, status);
}
inline int linkStatus(const char *path, struct stat *status) {
  return lstat(path, status);
}
inline int fileFlags(int descriptor) {
  return fcntl(descriptor, F_GETFL);
}
inline int setFileFlags(int descriptor, int flags) {
  return fcntl(descriptor, F_SETFL, flags);
}
#endif
#endif
