#include <windows.h>

#include <string>

#include "platform/thread.h"

namespace tovrane::platform {

namespace {

struct ThreadJob {
  const char* name;
  const std::function<void()>* body;
};

// Named where the system can name threads (Windows 10 1607 and later); the toolchain's headers
// do not declare the call, so it is looked up.
void name_this_thread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());  // the names are ASCII
  set(GetCurrentThread(), wide.c_str());
}

DWORD WINAPI run_thread_job(LPVOID arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  name_this_thread(job->name);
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
