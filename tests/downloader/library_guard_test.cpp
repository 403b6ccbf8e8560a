// The exe's guards of function-local statics: one initialisation however
// many threads arrive at once, the others wait for it, and an initialiser
// that throws leaves the static to the next caller.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_slow_constructions{0};

struct Slow {
    Slow() {
        g_slow_constructions++;
        Sleep(200);
        ready = true;
    }
    bool ready = false;
};

const Slow& slow_static() {
    static Slow value;
    return value;
}

TEST(LibraryGuard, OneInitialisationTheOthersWait) {
    std::atomic<int> unready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&unready] {
            if (!slow_static().ready) unready++;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_slow_constructions.load(), 1);
    EXPECT_EQ(unready.load(), 0);
}

int g_attempts = 0;

struct FailsFirst {
    FailsFirst() {
        if (++g_attempts == 1) throw std::runtime_error("first attempt");
    }
};

const FailsFirst& fails_first_static() {
    static FailsFirst value;
    return value;
}

TEST(LibraryGuard, ThrowingInitialiserLeavesItToTheNextCaller) {
    EXPECT_THROW(fails_first_static(), std::runtime_error);
    // A waiter must not hang on an abandoned initialisation either.
    std::thread second([] { (void)fails_first_static(); });
    second.join();
    (void)fails_first_static();
    EXPECT_EQ(g_attempts, 2);
}

}  // namespace
