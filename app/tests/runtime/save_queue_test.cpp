// The save queue: states written in the order they were made, a waiting state replaced by a
// newer one, never two writes at once, and a waiter told how the write that covered its state
// went.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/save_queue.h"

namespace tovrane::runtime {
namespace {

// A file as the queue sees it: the states written, in order, and the most writes ever at once.
struct Disk {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> written;
  int writing = 0;
  int most_at_once = 0;
  bool held = false;  // writes wait while true

  SaveQueue::Write write(std::string state, bool fails = false) {
    return [this, state, fails]() -> Status {
      std::unique_lock lock(mutex);
      most_at_once = std::max(most_at_once, ++writing);
      changed.notify_all();
      changed.wait(lock, [this] { return !held; });
      --writing;
      written.push_back(state);
      if (fails) return Status::failure("no space left on device");
      return success();
    };
  }
  void wait_for_a_write_under_way() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [this] { return writing > 0; }));
  }
  void let_go() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
};

TEST(SaveQueue, ANewerStateTakesTheWaitingOnesPlaceAndNoWriteOvertakesAnother) {
  Disk disk;
  std::mutex jobs_mutex;
  std::vector<std::function<void()>> jobs;
  auto queue = SaveQueue::create([&](std::function<void()> job) {
    std::lock_guard lock(jobs_mutex);
    jobs.push_back(std::move(job));
  });
  disk.held = true;
  queue->submit(disk.write("first"));
  std::thread first(jobs.at(0));
  disk.wait_for_a_write_under_way();

  // Handed in while "first" is on the disk: only the newest is still worth writing, and the
  // job at work writes it; a stuck disk holds one thread.
  queue->submit(disk.write("second"));
  queue->submit(disk.write("third"));
  EXPECT_EQ(jobs.size(), 1u);
  disk.let_go();
  first.join();
  EXPECT_EQ(disk.written, (std::vector<std::string>{"first", "third"}));

  // Once everything is written, the next state gets a job of its own.
  queue->submit(disk.write("fourth"));
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();
  EXPECT_EQ(disk.written, (std::vector<std::string>{"first", "third", "fourth"}));
  EXPECT_EQ(disk.most_at_once, 1);
}

// A caller that must know its state was kept waits while the runner is writing an older state:
// the caller's newer state lands after it, never before.
TEST(SaveQueue, ACallersWaitMeetingTheRunnersWriteLeavesTheNewerStateOnDisk) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> file;  // every state written, in order; the last one is on disk
  bool older_writing = false, caller_asked = false, newer_written = false;

  std::vector<std::function<void()>> jobs;
  auto queue = SaveQueue::create([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  queue->on_turn_asked([&](SaveQueue::Ticket ticket) {
    if (ticket != 2) return;
    std::lock_guard lock(mutex);
    caller_asked = true;
    changed.notify_all();
  });
  queue->submit([&]() -> Status {
    std::unique_lock lock(mutex);
    older_writing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return caller_asked; });
    // The caller now asks for its turn. Writes that may overlap would let it write now, and this
    // older state would land last; the wait is bounded because, as it should, the caller waits.
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return newer_written; });
    file.push_back("older");
    return success();
  });
  ASSERT_EQ(jobs.size(), 1u);
  std::thread runner(jobs[0]);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return older_writing; }));
  }

  const SaveQueue::Ticket newer = queue->enqueue([&]() -> Status {
    std::lock_guard lock(mutex);
    file.push_back("newer");
    newer_written = true;
    changed.notify_all();
    return success();
  });
  ASSERT_EQ(newer, 2u);
  Status kept = Status::failure("not waited");
  std::thread caller([&] { kept = queue->wait(newer); });
  caller.join();
  runner.join();
  EXPECT_TRUE(kept);
  EXPECT_EQ(file, (std::vector<std::string>{"older", "newer"}));
}

TEST(SaveQueue, AWaiterHearsHowTheWriteThatCoveredItsStateWent) {
  Disk disk;
  // A runner whose jobs never run, as a stopped pool at a quit.
  auto queue = SaveQueue::create([](std::function<void()>) {});
  const SaveQueue::Ticket kept = queue->enqueue(disk.write("kept"));
  const SaveQueue::Ticket refused = queue->enqueue(disk.write("refused", /*fails=*/true));

  const Status first = queue->wait(kept);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "no space left on device");
  const Status second = queue->wait(refused);
  ASSERT_FALSE(second);
  EXPECT_EQ(disk.written, (std::vector<std::string>{"refused"}));

  // What nobody waited for is written by finish, once.
  queue->submit(disk.write("at quit"));
  EXPECT_EQ(disk.written.size(), 1u);
  EXPECT_TRUE(queue->finish());
  EXPECT_TRUE(queue->finish());
  EXPECT_EQ(disk.written, (std::vector<std::string>{"refused", "at quit"}));
}

TEST(SaveQueue, WithoutARunnerTheSavingThreadWritesAtOnce) {
  Disk disk;
  auto queue = SaveQueue::create();
  queue->submit(disk.write("one"));
  EXPECT_EQ(disk.written, (std::vector<std::string>{"one"}));
  queue->submit([]() -> Status { throw std::runtime_error("disk gone"); });
  const Status last = queue->finish();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "the save failed: disk gone");
}

}  // namespace
}  // namespace tovrane::runtime
