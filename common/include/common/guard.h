// The guard of every function that answers a host: it runs a body so that
// no exception leaves the library. Each library passes the answer it gives
// when the body throws: one code for everything, or one for a failed
// allocation and another for any other exception.
#ifndef COMMON_GUARD_H
#define COMMON_GUARD_H

#include <new>
#include <type_traits>

namespace common {

// The answer is the body's own type; the fallbacks are converted to it.
template <class Body>
std::invoke_result_t<Body&> Guarded(std::invoke_result_t<Body&> on_memory,
                                    std::invoke_result_t<Body&> on_other, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return on_memory;
  } catch (...) {
    return on_other;
  }
}

template <class Body>
std::invoke_result_t<Body&> Guarded(std::invoke_result_t<Body&> fallback, Body body) noexcept {
  return Guarded(fallback, fallback, body);
}

}  // namespace common

#endif
