// Linked into the programs of a ThreadSanitizer build only (VITRELIX_SANITIZER=thread): the
// suites of scripts/test-thread-sanitized and the phone simulator they start.
//
// Qt is not built with ThreadSanitizer, so the locking with which it hands a call to another
// thread (its event queue, its thread pool, the semaphore of a blocking call) is invisible to
// the sanitizer: every such hand-off would be reported as a race between what the caller
// wrote and what the call reads. The two ways our code hands calls over are replaced here by
// versions that state that order and then call Qt's own; nothing else changes:
// - QMetaObject::invokeMethod with a function (behind MainThread::post and every queued or
//   blocking call to a worker's thread);
// - QThreadPool::start with a function.
// What the caller wrote before the hand-off comes before the call; what a blocking call did
// comes before the caller goes on. The bookkeeping Qt writes meanwhile in the caller's name
// (the queued call's copy, which the other thread reads and frees) goes unchecked.
// Other ways across threads through Qt (a queued signal to another thread's object,
// QTimer::singleShot there, QtConcurrent) are not covered and would be reported: hand calls
// over with the two above, or state the new way here.

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <utility>

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}

namespace {

// Qt's own definition of a function redefined here.
void* qtFunction(const char* mangledName)
{
    void* function = dlsym(RTLD_NEXT, mangledName);
    if (!function) {
        std::fprintf(stderr, "ThreadSanitizerQtHandOffs: Qt has no %s\n", mangledName);
        std::abort();
    }
    return function;
}

// While one exists, this thread's memory accesses go unchecked.
class QtBookkeeping {
public:
    QtBookkeeping() { __tsan_ignore_thread_begin(); }
    ~QtBookkeeping() { __tsan_ignore_thread_end(); }
    QtBookkeeping(const QtBookkeeping&) = delete;
    QtBookkeeping& operator=(const QtBookkeeping&) = delete;
};

// The queued call handed to Qt instead of the caller's: acquires what the caller released
// before it calls or destroys the caller's, and releases what the call did for a caller that
// waits for it.
class HandedOffSlot : public QtPrivate::QSlotObjectBase {
public:
    HandedOffSlot(QtPrivate::QSlotObjectBase* inner, void* callDone)
        : QSlotObjectBase(&impl)
        , inner_(inner)
        , callDone_(callDone)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments, bool* result)
    {
        auto* self = static_cast<HandedOffSlot*>(base);
        switch (which) {
        case Call:
            __tsan_acquire(self->inner_);
            self->inner_->call(receiver, arguments);
            if (self->callDone_) {
                __tsan_release(self->callDone_);
            }
            break;
        case Destroy:
            __tsan_acquire(self->inner_);
            self->inner_->destroyIfLastRef();
            delete self;
            break;
        case Compare:
            *result = self->inner_->compare(arguments);
            break;
        default:
            break;
        }
    }

    // Both set by the caller's thread before Qt has the slot; read by the thread Qt calls or
    // destroys it on.
    QtPrivate::QSlotObjectBase* inner_;
    void* callDone_; // the blocked caller's token, or null
};

} // namespace

bool QMetaObject::invokeMethodImpl(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    using Function = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const auto qtInvokeMethodImpl = reinterpret_cast<Function>(qtFunction(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    const bool sameThread = object && object->thread() == QThread::currentThread();
    if (type == Qt::DirectConnection || (type == Qt::AutoConnection && sameThread)) {
        return qtInvokeMethodImpl(object, slot, type, ret); // runs here and now: nothing handed over
    }
    char callDone = 0; // a blocking call releases it once done
    const bool blocking = type == Qt::BlockingQueuedConnection;
    __tsan_release(slot);
    bool invoked = false;
    {
        QtBookkeeping bookkeeping;
        invoked
            = qtInvokeMethodImpl(object, new HandedOffSlot(slot, blocking ? &callDone : nullptr), type, ret);
    }
    if (blocking) {
        __tsan_acquire(&callDone);
    }
    return invoked;
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Function = void (*)(QThreadPool*, std::function<void()>, int);
    static const auto qtStart
        = reinterpret_cast<Function>(qtFunction("_ZN11QThreadPool5startESt8functionIFvvEEi"));
    auto* function = new std::function<void()>(std::move(functionToRun));
    __tsan_release(function);
    QtBookkeeping bookkeeping;
    const std::shared_ptr<std::function<void()>> owned(function, [](std::function<void()>* done) {
        __tsan_acquire(done);
        delete done;
    });
    auto run = [owned] {
        __tsan_acquire(owned.get());
        (*owned)();
    };
    qtStart(this, std::move(run), priority);
}
