/* The exchange library's record, from its C header (it cannot share a
 * translation unit with the PKCS#7 library's header). */
#include <stddef.h>

#include "exchpack_dll.h"

_Static_assert(sizeof(raw_data_st) == 8, "raw_data_st: 32-bit length and pointer");
_Static_assert(offsetof(raw_data_st, data) == 4, "raw_data_st: length first");

size_t exchpack_raw_data_size(void) { return sizeof(raw_data_st); }
