// The five public headers in one C++ file: they compile together, and
// the two libraries' record functions of the same names are both reached.
#include "Doclock.h"
#include "Docseal.h"
#include "exchpack_dll.h"
#include "sigenv_dll.h"
#include "vorpin_dll.h"

#include <cstdio>
#include <type_traits>

extern "C" int AllHeadersAsC(void);

int main() {
  // The PKCS#7 library's functions have C++ linkage, the exchange
  // library's plain C names; both take the one record type.
  int (*sigenv_new)(raw_data_st*, int) = &RAW_DATA_new;
  int32_t (*exchpack_new)(raw_data_st*, int32_t) = &exchpack::RAW_DATA_new;
  static_assert(std::is_same_v<decltype(Pkcs7Signature::signature), raw_data_st>);
  if (sigenv_new == nullptr || exchpack_new == nullptr ||
      reinterpret_cast<void*>(sigenv_new) == reinterpret_cast<void*>(exchpack_new)) {
    std::puts("the two RAW_DATA_new are not two functions");
    return 1;
  }
  return AllHeadersAsC();
}
