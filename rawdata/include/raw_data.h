/*
 * raw_data_st: counted bytes, the record in which bytes pass to and from
 * the PKCS#7 library (sigenv_dll.h) and the exchange library
 * (exchpack_dll.h). Both headers include this one, so that a program may
 * include both. Each library makes and releases the blocks of its own
 * records.
 */
#ifndef RAW_DATA_H
#define RAW_DATA_H

#include <stdint.h>

typedef struct raw_data_st {
  int32_t length;      /* bytes in data: a capacity, or the bytes held */
  unsigned char* data; /* the block */
} raw_data_st;

#endif /* RAW_DATA_H */
