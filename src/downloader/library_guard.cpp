// Guards of function-local statics, replacing the standard library's in the
// exe: the library's waits on a POSIX condition variable, and the exe has no
// POSIX thread library (see library_threads.cpp); these wait on the system's
// own. Same protocol as the library's: byte 0 of a guard says
// "initialised" (the compiler's inline check reads it), byte 1 says "under
// way"; a thread that finds it under way waits until the initialiser ends
// or gives up by throwing.
#include <cxxabi.h>
#include <windows.h>

namespace {

SRWLOCK g_guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guard_changed = CONDITION_VARIABLE_INIT;

unsigned char* initialised(__cxxabiv1::__guard* guard) {
    return reinterpret_cast<unsigned char*>(guard);
}

unsigned char* under_way(__cxxabiv1::__guard* guard) {
    return reinterpret_cast<unsigned char*>(guard) + 1;
}

}  // namespace

namespace __cxxabiv1 {

extern "C" int __cxa_guard_acquire(__guard* guard) {
    if (__atomic_load_n(initialised(guard), __ATOMIC_ACQUIRE)) return 0;
    AcquireSRWLockExclusive(&g_guard_lock);
    int run_initialiser = 0;
    for (;;) {
        if (*initialised(guard)) break;
        if (!*under_way(guard)) {
            *under_way(guard) = 1;
            run_initialiser = 1;
            break;
        }
        SleepConditionVariableSRW(&g_guard_changed, &g_guard_lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&g_guard_lock);
    return run_initialiser;
}

extern "C" void __cxa_guard_release(__guard* guard) noexcept {
    AcquireSRWLockExclusive(&g_guard_lock);
    *under_way(guard) = 0;
    __atomic_store_n(initialised(guard), 1, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_guard_lock);
    WakeAllConditionVariable(&g_guard_changed);
}

extern "C" void __cxa_guard_abort(__guard* guard) noexcept {
    AcquireSRWLockExclusive(&g_guard_lock);
    *under_way(guard) = 0;
    ReleaseSRWLockExclusive(&g_guard_lock);
    WakeAllConditionVariable(&g_guard_changed);
}

}  // namespace __cxxabiv1
