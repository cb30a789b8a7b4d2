// Threads with a chosen stack size, on POSIX threads; see thread.h.
#include <pthread.h>

#include "thread.h"

namespace qiron_app {
namespace {

// Passed to the new thread by address; it lives in run_on_thread's frame, which the join below
// keeps alive until the thread has ended.
struct Job {
  const char* name;
  const std::function<void()>* body;
};

void* thread_entry(void* arg) {
  const auto* job = static_cast<const Job*>(arg);
#if defined(__linux__)
  pthread_setname_np(pthread_self(), job->name);
#endif
  (*job->body)();
  return nullptr;
}

}  // namespace

qiron_lib::Status run_on_thread(const char* name, std::size_t stack_bytes,
                                const std::function<void()>& body) {
  Job job{name, &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // A stack size the attribute call refuses skips creation, so its code becomes the returned error
  // and body never runs.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return qiron_lib::err(qiron_lib::os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qiron_app
