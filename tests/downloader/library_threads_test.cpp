// The exe's POSIX thread calls on the system's primitives. A plain program,
// not a GoogleTest one: GoogleTest waits on std::condition_variable, which
// links the real POSIX thread library beside these (the link fails on the
// duplicates). Threads here are the system's own for the same reason.
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts failed checks over all tests; main turns any count above zero into exit code 1.
int g_failures = 0;

// Prints the test name with the failed condition's source text and carries on, so one run reports
// every failure rather than stopping at the first.
void check(bool ok, const char* test, const char* what) {
    if (ok) return;
    std::printf("FAILED %s: %s\n", test, what);
    ++g_failures;
}

// #condition turns the expression into its source text, which check prints when it fails.
#define EXPECT(test, condition) check((condition), test, #condition)

// What one thread needs: the shared body and its own index, passed through CreateThread's single
// void* parameter.
template <typename Body>
struct Start {
    Body* body;
    int index;
};

// Thread entry for CreateThread: casts the parameter back to the Start of the same Body type that
// on_threads used and calls the body with the index.
template <typename Body>
DWORD WINAPI run_start(void* p) {
    Start<Body>* start = static_cast<Start<Body>*>(p);
    (*start->body)(start->index);
    return 0;
}

// Runs body on count system threads at once and waits for them all.
template <typename Body>
void on_threads(int count, Body body) {
    // Sized once before any thread starts, so &starts[i] stays valid while the threads read it;
    // growing the vector afterwards would move the elements under them.
    std::vector<Start<Body>> starts(count);
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        starts[i] = {&body, i};
        // Every thread gets the address of the one body in this frame, which lives until the wait
        // below returns.
        threads.push_back(CreateThread(nullptr, 0, run_start<Body>, &starts[i], 0, nullptr));
        if (!threads.back()) {
            std::printf("cannot start a thread\n");
            // Exit code 2 tells a failure to start threads apart from failed checks, which end the
            // program with 1.
            std::exit(2);
        }
    }
    // TRUE waits for all threads together; one call takes at most MAXIMUM_WAIT_OBJECTS handles,
    // well above the three or four used here.
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
}

pthread_mutex_t g_static_mutex = PTHREAD_MUTEX_INITIALIZER;

void mutexes_exclude_each_other() {
    const char* test = "mutexes exclude each other";
    pthread_mutex_t initialised;
    EXPECT(test, pthread_mutex_init(&initialised, nullptr) == 0);
    // Repeats the same count with a statically initialised mutex and one made by
    // pthread_mutex_init, so both forms are checked.
    for (pthread_mutex_t* mutex : {&g_static_mutex, &initialised}) {
        long counter = 0;  // a non-atomic read-modify-write, as a lock protects
        on_threads(4, [&](int) {
            for (int i = 0; i < 20000; ++i) {
                pthread_mutex_lock(mutex);
                long seen = counter;
                // Yielding between the read and the write widens the window in which another
                // thread could interleave. With exclusion no update is lost, and 4 threads × 20000
                // give 80000.
                if (i % 1000 == 0) SwitchToThread();
                counter = seen + 1;
                pthread_mutex_unlock(mutex);
            }
        });
        EXPECT(test, counter == 80000);
    }
    EXPECT(test, pthread_mutex_destroy(&initialised) == 0);
}

std::atomic<int> g_once_runs{0};
std::atomic<bool> g_once_done{false};

void slow_once() {
    // Counts runs; the sleep keeps the first run going while the other threads reach pthread_once.
    g_once_runs++;
    Sleep(100);
    g_once_done = true;
}

void once_runs_once_and_latecomers_wait() {
    const char* test = "once runs once, latecomers wait";
    // Static, so every call, including the later one from main, works on the same once state.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    std::atomic<int> early{0};
    on_threads(4, [&](int) {
        pthread_once(&once, slow_once);
        // A thread that returned from pthread_once before slow_once finished would still see
        // g_once_done false.
        if (!g_once_done) early++;
    });
    // After all threads have ended, one more call must not run slow_once again.
    pthread_once(&once, slow_once);
    EXPECT(test, g_once_runs.load() == 1);
    EXPECT(test, early.load() == 0);
}

std::atomic<int> g_destroyed_sum{0};

// Adds the stored pointer value back as an int, so the sum shows which threads' destructors ran.
void destroy_value(void* value) {
    g_destroyed_sum += static_cast<int>(reinterpret_cast<intptr_t>(value));
}

void keys_are_per_thread_and_destroyed_on_thread_exit() {
    const char* test = "keys are per thread, destroyed on thread exit";
    pthread_key_t key;
    EXPECT(test, pthread_key_create(&key, destroy_value) == 0);
    // The main thread's value; the new threads must still see null, since values are kept per
    // thread.
    EXPECT(test, pthread_setspecific(key, reinterpret_cast<void*>(intptr_t{1000})) == 0);
    std::atomic<int> mismatches{0};
    on_threads(3, [&](int index) {
        if (pthread_getspecific(key) != nullptr) mismatches++;
        pthread_setspecific(key, reinterpret_cast<void*>(intptr_t{index + 1}));
        // The sleep keeps the three threads alive together, so each reads its own value back while
        // the others hold theirs.
        Sleep(20);
        if (pthread_getspecific(key) != reinterpret_cast<void*>(intptr_t{index + 1})) mismatches++;
    });
    EXPECT(test, mismatches.load() == 0);
    // 1 + 2 + 3 from the ended threads; this thread's value stays.
    EXPECT(test, g_destroyed_sum.load() == 6);
    EXPECT(test, pthread_getspecific(key) == reinterpret_cast<void*>(intptr_t{1000}));
    // Clears this thread's value, so no destructor call with 1000 is left pending for it; POSIX
    // runs key destructors only for non-null values.
    pthread_setspecific(key, nullptr);
}

void keys_leave_the_last_error_alone() {
    const char* test = "keys leave the last error alone";
    pthread_key_t key;
    EXPECT(test, pthread_key_create(&key, nullptr) == 0);
    // Sets a recognisable last error first, so the check below shows that both key calls left it
    // as it was.
    SetLastError(ERROR_ACCESS_DENIED);
    pthread_setspecific(key, &key);
    EXPECT(test, pthread_getspecific(key) == &key);
    EXPECT(test, GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// The standard library keeps each thread's exceptions under one of these
// keys: exceptions in flight on several threads at once stay apart.
void exceptions_on_several_threads_at_once() {
    const char* test = "exceptions on several threads at once";
    std::atomic<int> wrong{0};
    // Each thread throws its own index as text 200 times. It yields inside the handler while other
    // threads' exceptions are in flight, rethrows, and compares the caught text with its index.
    on_threads(4, [&](int index) {
        for (int i = 0; i < 200; ++i) {
            try {
                try {
                    throw std::runtime_error(std::to_string(index));
                } catch (const std::exception&) {
                    SwitchToThread();
                    throw;
                }
            } catch (const std::exception& e) {
                if (e.what() != std::to_string(index)) wrong++;
            }
        }
    });
    EXPECT(test, wrong.load() == 0);
}

}  // namespace

// Runs the tests in order; the summary line and the exit code reflect every check made.
int main() {
    mutexes_exclude_each_other();
    once_runs_once_and_latecomers_wait();
    keys_are_per_thread_and_destroyed_on_thread_exit();
    keys_leave_the_last_error_alone();
    exceptions_on_several_threads_at_once();
    std::printf("%s\n", g_failures ? "FAILED" : "passed");
    return g_failures ? 1 : 0;
}
