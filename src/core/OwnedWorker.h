#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// One job at a time on a thread of its own, owned by whoever uses its result:
// the owner's destructor cancels and joins it, so the job never outlives the
// objects it reads or the object its result is posted to. A window that reads
// a table or pings hosts in the background holds one of these as its last
// member (destroyed first) or calls Join() at the top of its destructor.
class TOwnedWorker final
{
public:
    TOwnedWorker() = default;
    ~TOwnedWorker() { Join(); }
    TOwnedWorker(const TOwnedWorker&) = delete;
    TOwnedWorker& operator=(const TOwnedWorker&) = delete;

    // Runs Job on a new thread, after cancelling and joining the one before.
    // The flag Job gets is raised by Join(); a long job looks at it between
    // its steps.
    void Start(std::function<void(const std::atomic<bool>& Cancelled)> Job)
    {
        Join();
        FCancelled = std::make_shared<std::atomic<bool>>(false);
        FThread = std::thread([Job = std::move(Job), Cancelled = FCancelled] { Job(*Cancelled); });
    }

    // Raises the job's cancel flag and waits for it to return.
    void Join()
    {
        if (FCancelled)
            *FCancelled = true;
        if (FThread.joinable())
            FThread.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> FCancelled;
    std::thread FThread;
};
