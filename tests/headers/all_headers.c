/* The public headers that are C, in one C file. */
#include "Doclock.h"
#include "Docseal.h"
#include "exchpack_dll.h"
#include "vorpin_dll.h"

int AllHeadersAsC(void) {
  raw_data_st record = {0, 0};
  return RAW_DATA_new(&record, 0) == EXCHPACK_OK && record.data != 0 &&
                 (RAW_DATA_delete(&record), record.data == 0)
             ? 0
             : 1;
}
