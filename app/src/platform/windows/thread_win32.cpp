#include <windows.h>

#include <string>

#include "platform/thread.h"

namespace tovrane::platform {

namespace {

struct ThreadJob {
  const char* name;
  const std::function<void()>* body;
};

DWORD WINAPI run_thread_job(LPVOID arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  const std::string narrow(job->name);
  const std::wstring wide(narrow.begin(), narrow.end());  // the names are ASCII
  SetThreadDescription(GetCurrentThread(), wide.c_str());
  (*job->body)();
  return 0;
}

}  // namespace

bool run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  ThreadJob job{name, &body};
  const HANDLE thread =
      CreateThread(nullptr, stack_bytes, run_thread_job, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace tovrane::platform
