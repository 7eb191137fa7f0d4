/*
 * Names the calling thread through pthread_setname_np after cutting the name to the 15 characters
 * the kernel keeps.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace tw::base {

void name_this_thread(std::string_view name) {
  constexpr size_t kKernelLimit = 15;
  const std::string cut(name.substr(0, kKernelLimit));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace tw::base
