/*
 * Runs a callable on a detached thread, turning a failed thread start into false.
 */
#include "platform/Threading.h"

#include <system_error>

namespace zem {

bool startDetachedThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zem
