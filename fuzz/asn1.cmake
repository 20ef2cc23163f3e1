# The ASN.1 reader on its own: any bytes under both rule sets, and what the
# writer writes read back.
vorpin_fuzzer(asn1_reader ${CMAKE_CURRENT_LIST_DIR}/asn1_reader_fuzz.cpp asn1_core)
vorpin_fuzzer(asn1_roundtrip ${CMAKE_CURRENT_LIST_DIR}/asn1_roundtrip_fuzz.cpp asn1_core)
