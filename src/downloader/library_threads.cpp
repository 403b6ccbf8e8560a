// The few POSIX thread calls the exe makes, on the system's own primitives,
// replacing the POSIX thread library in the exe (about 30 KiB). The program
// itself locks std::mutex; the standard library's exception support and the
// unwinder use one-time initialisation, mutexes and one thread-specific key.
// Nothing else of that library is used: code that starts to (std::thread,
// condition variables, recursive mutexes) pulls in the library's objects,
// which define these functions too, and the link fails on the duplicates
// rather than mixing the two.
//
// The tests link the real library (they start std::threads); this unit is
// linked into the exe and into its own test.
#include <windows.h>

#include <errno.h>
#include <pthread.h>

static_assert(sizeof(pthread_mutex_t) == sizeof(SRWLOCK), "a mutex word holds a slim lock");

namespace {

// A mutex word is a slim lock (free when 0). The static initialiser leaves
// -1 in it, turned into a free lock by whichever thread comes first.
PSRWLOCK slim_lock(pthread_mutex_t* mutex) {
    pthread_mutex_t initial = PTHREAD_MUTEX_INITIALIZER;
    __atomic_compare_exchange_n(mutex, &initial, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return reinterpret_cast<PSRWLOCK>(mutex);
}

// Keys are fiber-local slots, whose clean-up callbacks are called on thread
// exit with the slot's value. A callback knows nothing but the value, so each
// destructor gets a callback of its own.
using Destructor = void (*)(void*);
constexpr long kMaxDestructors = 4;
Destructor g_destructors[kMaxDestructors];
long g_destructors_used = 0;

template <int N>
void WINAPI call_destructor(void* value) {
    if (value) g_destructors[N](value);
}

const PFLS_CALLBACK_FUNCTION kCallbacks[kMaxDestructors] = {call_destructor<0>, call_destructor<1>,
                                                           call_destructor<2>, call_destructor<3>};

// The library's functions leave the thread's last error alone; the system
// calls under them set it.
class KeepLastError {
public:
    KeepLastError() : error_(GetLastError()) {}
    ~KeepLastError() { SetLastError(error_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD error_;
};

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    // Only plain mutexes: whoever sets attributes links the library instead.
    if (attributes) return ENOTSUP;
    *mutex = 0;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t*) {
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    AcquireSRWLockExclusive(slim_lock(mutex));
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    ReleaseSRWLockExclusive(slim_lock(mutex));
    return 0;
}

// States of a once word: 0 not run (PTHREAD_ONCE_INIT), 1 running, 2 done.
// The routines run this way are a few instructions long: latecomers yield
// until the first caller is done.
int pthread_once(pthread_once_t* once, void (*routine)(void)) {
    if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 2) return 0;
    pthread_once_t not_run = 0;
    if (__atomic_compare_exchange_n(once, &not_run, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        routine();
        __atomic_store_n(once, 2, __ATOMIC_RELEASE);
        return 0;
    }
    while (__atomic_load_n(once, __ATOMIC_ACQUIRE) != 2) SwitchToThread();
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    KeepLastError keep;
    PFLS_CALLBACK_FUNCTION callback = nullptr;
    if (destructor) {
        const long slot = __atomic_fetch_add(&g_destructors_used, 1, __ATOMIC_ACQ_REL);
        if (slot >= kMaxDestructors) return EAGAIN;
        g_destructors[slot] = destructor;
        callback = kCallbacks[slot];
    }
    const DWORD index = FlsAlloc(callback);
    if (index == FLS_OUT_OF_INDEXES) return EAGAIN;
    *key = index;
    return 0;
}

void* pthread_getspecific(pthread_key_t key) {
    KeepLastError keep;
    return FlsGetValue(key);
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    KeepLastError keep;
    return FlsSetValue(key, const_cast<void*>(value)) ? 0 : ENOMEM;
}

}  // extern "C"
