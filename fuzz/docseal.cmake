# Docseal's parsers. The judging of the validation service's answer is
# library-internal: the target links it from docseal_core, as its test does.
vorpin_fuzzer(xkms_response ${CMAKE_CURRENT_LIST_DIR}/xkms_response_fuzz.cpp docseal_core)

# Verification of signature files whose signature holds, over any content.
vorpin_fuzzer(docseal_verify ${CMAKE_CURRENT_LIST_DIR}/docseal_verify_fuzz.cpp Docseal
              OpenSSL::Crypto)

# The file table of a signature.
vorpin_fuzzer(docseal_file_table ${CMAKE_CURRENT_LIST_DIR}/docseal_file_table_fuzz.cpp
              docseal_files)
