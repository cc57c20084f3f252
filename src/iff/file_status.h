// File status calls for the chunk file code. The 32-bit Linux plug-in must load on the oldest
// systems its hosts run on, so there these calls bind to the C library's first versions of them
// that hold the 64-bit file status (newer libraries keep those for old programs); everywhere
// else they are the plain calls.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>

#if defined(__linux__) && defined(__i386__)
// The 64-bit layout: the 32-bit one cannot hold the inode numbers of large volumes (inode64
// file systems, network shares, overlays), and its calls then fail for files that are there.
using FileStatus = struct stat64;
extern "C" {
int __fxstat64(int version, int descriptor, struct stat64 *status);
int __lxstat64(int version, const char *path, struct stat64 *status);
int kvFcntlFirst(int descriptor, int command, ...);
}
__asm__(".symver __fxstat64,__fxstat64@GLIBC_2.1");
__asm__(".symver __lxstat64,__lxstat64@GLIBC_2.1");
__asm__(".symver kvFcntlFirst,fcntl@GLIBC_2.0");

// The layout of `struct stat64` that these versions fill.
constexpr int kStatVersion = 3;
inline int fileStatus(int descriptor, FileStatus *status) {
  return __fxstat64(kStatVersion, descriptor, status);
}
inline int linkStatus(const char *path, FileStatus *status) {
  return __lxstat64(kStatVersion, path, status);
}
inline int fileFlags(int descriptor) {
  return kvFcntlFirst(descriptor, F_GETFL);
}
inline int setFileFlags(int descriptor, int flags) {
  return kvFcntlFirst(descriptor, F_SETFL, flags);
}
#else
using FileStatus = struct stat;
inline int fileStatus(int descriptor, FileStatus *status) {
  return fstat(descriptor, status);
}
inline int linkStatus(const char *path, FileStatus *status) {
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
