/*
 * Runs a caller's function to its end on a fresh pthread with a chosen name and stack size, while
 * the caller waits.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace tovrane::platform {

namespace {

struct ThreadJob {
  const char* name;
  const std::function<void()>* body;
};

void* run_thread_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Linux refuses names longer than 15 characters; the body then runs under the inherited name.
  pthread_setname_np(pthread_self(), job->name);
  (*job->body)();
  return nullptr;
}

}  // namespace

bool run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  // Can live on this stack because the join below outlasts the thread's use of it.
  ThreadJob job{name, &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const bool made = pthread_create(&thread, &attr, run_thread_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
}

}  // namespace tovrane::platform
