// Starts one std::thread, as every test program's fixtures do, then says it
// is about to crash and dies of an access violation nobody handles. Once a
// process has used the threads runtime, Wine's debugger ends it with exit
// code 0 after a crash.
#include <cstdio>
#include <thread>

int main(int argc, char** /*argv*/) {
    std::thread([] {}).join();
    std::puts("crashing now");
    std::fflush(stdout);
    // Null, but not where the compiler can see it.
    volatile int* nowhere = argc > 1000 ? &argc : nullptr;
    return *nowhere;
}
