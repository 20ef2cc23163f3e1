// The layouts a 32-bit Windows host relies on, checked where they are
// compiled: the counted-bytes record of both outside libraries is 8 bytes
// (a 32-bit length, then a 32-bit pointer), and the PKCS#11 structures
// shared with a vendor's module are packed to one byte, as Cryptoki on
// Windows has them.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <stddef.h>

#include "sigenv_dll.h"

extern "C" size_t exchpack_raw_data_size(void);

static_assert(sizeof(void*) == 4, "a 32-bit build");
static_assert(sizeof(raw_data_st) == 8, "raw_data_st: 32-bit length and pointer");
static_assert(offsetof(raw_data_st, length) == 0 && offsetof(raw_data_st, data) == 4,
              "raw_data_st: length first");
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG is 32 bits on Windows");
// Its flags follow the 34 bytes of version and name without padding (76
// bytes when aligned).
static_assert(sizeof(CK_VERSION) == 2 && sizeof(CK_INFO) == 2 + 32 + 4 + 32 + 2,
              "CK_INFO packed to one byte");

TEST(Abi, RecordOfTheExchangeLibraryHasTheSameLayout) {
  EXPECT_EQ(exchpack_raw_data_size(), sizeof(raw_data_st));
}
