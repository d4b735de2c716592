// The simulated driver's own thread: completes I/O that pended, the way a
// driver completes an IRP from its DPC, so that completions really come
// from another thread. Started by the first task, ended by Reset and at
// exit.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "card.h"

namespace standin::detail {

namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};

// Never destroyed: StopDriverWorker runs at exit and may find it in use.
Worker& TheWorker() {
    static Worker* worker = new Worker;
    return *worker;
}

// Leaves only once asked to stop and nothing is left to run.
void Run(Worker& worker) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    for (;;) {
        worker.wake.wait(lock, [&worker] { return !worker.tasks.empty() || worker.stopping; });
        if (worker.tasks.empty()) {
            return;
        }
        std::function<void()> task = std::move(worker.tasks.front());
        worker.tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

// Worker lock held.
void StartThread(Worker& worker) {
    StopBackgroundThreadsAtExit();
    worker.thread = std::thread([&worker] { Run(worker); });
    worker.running = true;
}

}  // namespace

void PostDriverTask(std::function<void()> task) {
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> guard(worker.mutex);
    worker.tasks.push_back(std::move(task));
    if (!worker.running) {
        StartThread(worker);
    }
    worker.wake.notify_one();
}

void StopDriverWorker() {
    Worker& worker = TheWorker();
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(worker.mutex);
        if (!worker.running || worker.stopping) {
            return;
        }
        worker.stopping = true;
        ending = std::move(worker.thread);
        worker.wake.notify_one();
    }
    ending.join();
    std::lock_guard<std::mutex> guard(worker.mutex);
    worker.stopping = false;
    worker.running = false;
    // A task posted after the thread had left still has to run.
    if (!worker.tasks.empty()) {
        StartThread(worker);
    }
}

bool DriverWorkerRunning() {
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> guard(worker.mutex);
    return worker.running;
}

}  // namespace standin::detail
