// A test's LD_PRELOAD library that fails one system call of a program, as SQLite's test VFS fails each call in
// turn: the Nth call of a kind on a file under FAULT_DIR (or on standard output) fails with FAULT_ERRNO, or the
// process is killed at that call, before it is made.
//
//   FAULT_DIR     the folder whose files the faults are for
//   FAULT_CALL    open (for writing), write, fsync, fsync_folder, link, rename, close (of a file written),
//                 stdout (a write to it),
//                 thread (a thread's start, anywhere)
//   FAULT_NTH     which call of that kind (1 when not set)
//   FAULT_ACTION  fail (the default) or kill (SIGKILL at that call)
//   FAULT_ERRNO   the error of a failed call (EIO when not set)
//   FAULT_NO_TMPFILE  set: opening an unnamed file fails with EOPNOTSUPP, as on a network share or FUSE
//   FAULT_NO_FLOCK    set: every flock of a file under FAULT_DIR fails with ENOLCK, as on NFSv3 without lockd
//   FAULT_FLOCK_NEEDS_WRITE  set: an exclusive flock of a file under FAULT_DIR opened only for reading fails with
//                 EBADF, as on NFS, where flock is an fcntl lock and an exclusive one needs a writable descriptor
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> seen{0};

const char* setting(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : NULL;
}

int under(const char* path) {
    const char* folder = setting("FAULT_DIR");
    if (!folder || !path) return 0;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

int fdUnder(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return under(target);
}

int isFolder(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether this call, of this kind, is the one to fault; when it is and the fault is a kill, it never returns.
int faulted(const char* kind) {
    const char* call = setting("FAULT_CALL");
    if (!call || strcmp(call, kind) != 0) return 0;
    const int nth = setting("FAULT_NTH") ? atoi(setting("FAULT_NTH")) : 1;
    if (seen.fetch_add(1) + 1 != nth) return 0;
    if (setting("FAULT_ACTION") && strcmp(setting("FAULT_ACTION"), "kill") == 0) {
        kill(getpid(), SIGKILL);
        for (;;)
            pause();
    }
    errno = setting("FAULT_ERRNO") ? atoi(setting("FAULT_ERRNO")) : EIO;
    return 1;
}

template <typename Function>
Function* next(Function*, const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}
#define NEXT(name) next(&name, #name)

int openedForWriting(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TMPFILE) == O_TMPFILE;
}

int checkOpen(const char* path, int flags) {
    if (!under(path)) return 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && setting("FAULT_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return 1;
    }
    return openedForWriting(flags) && faulted("open");
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (checkOpen(path, flags)) return -1;
    return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (checkOpen(path, flags)) return -1;
    return NEXT(open64)(path, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    if (fd == STDOUT_FILENO ? faulted("stdout") : fdUnder(fd) && faulted("write")) return -1;
    return NEXT(write)(fd, bytes, count);
}

int fsync(int fd) {
    if (fdUnder(fd) && faulted(isFolder(fd) ? "fsync_folder" : "fsync")) return -1;
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    if (fdUnder(fd) && faulted(isFolder(fd) ? "fsync_folder" : "fsync")) return -1;
    return NEXT(fdatasync)(fd);
}

int linkat(int oldFolder, const char* oldPath, int newFolder, const char* newPath, int flags) {
    if (under(newPath) && faulted("link")) return -1;
    return NEXT(linkat)(oldFolder, oldPath, newFolder, newPath, flags);
}

int link(const char* oldPath, const char* newPath) {
    if (under(newPath) && faulted("link")) return -1;
    return NEXT(link)(oldPath, newPath);
}

int rename(const char* oldPath, const char* newPath) {
    if (under(newPath) && faulted("rename")) return -1;
    return NEXT(rename)(oldPath, newPath);
}

int close(int fd) {
    // Only a file written: a run's look for stale temporary files opens and closes them for reading meanwhile.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fdUnder(fd) && !isFolder(fd) && faulted("close")) {
        const int saved = errno;
        NEXT(close)(fd); // as Linux does: the descriptor is gone even when close reports an error
        errno = saved;
        return -1;
    }
    return NEXT(close)(fd);
}

int flock(int fd, int operation) {
    if (setting("FAULT_NO_FLOCK") && fdUnder(fd)) {
        errno = ENOLCK;
        return -1;
    }
    if (setting("FAULT_FLOCK_NEEDS_WRITE") && (operation & LOCK_EX) && fdUnder(fd) &&
        (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return NEXT(flock)(fd, operation);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    if (faulted("thread")) return EAGAIN;
    return NEXT(pthread_create)(thread, attributes, start, argument);
}

} // extern "C"
