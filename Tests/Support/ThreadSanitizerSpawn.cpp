// Linked into the test programs of a ThreadSanitizer build only (VITRELIX_SANITIZER=thread).
//
// QProcess (Qt 6.4 on Linux) starts a child with clone(CLONE_VM | CLONE_VFORK): until it
// execs, the child runs in the parent's memory, on the parent thread's thread-local data.
// GCC 12's ThreadSanitizer intercepts clone and handles the child as a fork: it marks the
// other threads as gone and puts "its" thread into ignore-everything mode, which with shared
// memory happens to the parent. From then on every new thread of the test process dies
// ("starting new threads after multi-threaded fork") and the thread that started the child
// is no longer checked. Such a child runs only Qt's own code up to exec, where there is
// nothing of ours to check, so these clones go straight to the C library; every other clone
// still goes through the sanitizer.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction cLibraryClone()
{
    static const CloneFunction function = [] {
        void* library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* symbol = library ? dlsym(library, "clone") : nullptr;
        if (!symbol) {
            std::fprintf(stderr, "ThreadSanitizerSpawn: no clone in libc.so.6\n");
            std::abort();
        }
        return reinterpret_cast<CloneFunction>(symbol);
    }();
    return function;
}

} // namespace

// The sanitizer's own clone (exported by libtsan).
extern "C" int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept
{
    // The C library reads these three only when the flags ask for them; so do both callees.
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) {
        return cLibraryClone()(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
