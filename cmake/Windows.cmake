# The 32-bit Windows build (make windows, toolchain cmake/mingw-i686.cmake).
#
# OpenSSL: libcrypto cross-built by scripts/build-openssl-mingw.sh into the
# build tree (OPENSSL_ROOT_DIR), linked statically with the system libraries
# it calls. The PKCS#11 header is p11-kit's, as on Linux: it packs the
# structures to one byte on Windows, as the standard asks there. The C and
# C++ run-time libraries and winpthread are linked statically, so a host
# ships only the project's DLLs and the card module.
set(OPENSSL_USE_STATIC_LIBS TRUE)
list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32
                                                                           advapi32 bcrypt)

find_path(P11KIT_INCLUDE_DIRS p11-kit/pkcs11.h PATHS /usr/include/p11-kit-1 NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(pkcs11_headers INTERFACE)
target_include_directories(pkcs11_headers INTERFACE ${P11KIT_INCLUDE_DIRS})
add_library(PkgConfig::P11KIT ALIAS pkcs11_headers)

add_link_options(-static -static-libgcc -static-libstdc++)
# Windows headers: the Vista API level (LoadLibraryEx search flags,
# IsDBCSLeadByteEx), no min/max macros, no winsock 1 through windows.h, and
# the C library's gmtime_r.
add_compile_definitions(_WIN32_WINNT=0x0600 WINVER=0x0600 NOMINMAX WIN32_LEAN_AND_MEAN
                        _POSIX_THREAD_SAFE_FUNCTIONS)
# The DLLs sit beside the test programs, which Windows searches first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# vorpin_win32_dll(target list_file [extra names...]): names target.dll (no
# "lib"), gives it the DllMain that only turns off thread notifications,
# exports the names marked for export with stdcall decorations removed
# (Signature, not Signature@16), and writes beside the DLL its .def file, the
# import library for mingw (lib<target>.dll.a) and an MSVC-style import
# library (<target>.lib, made with dlltool from the .def). A test compares
# the DLL's PE export table with list_file (C++ names demangled), unless
# extra names are given (the test-only builds that export a few more).
function(vorpin_win32_dll target list_file)
  # A DLL goes to bin/ unless it has a folder of its own (the emulated card).
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${PROJECT_BINARY_DIR}/bin)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${dir}
                                             ARCHIVE_OUTPUT_DIRECTORY ${dir})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/src/dllmain_win32.cpp)
  target_link_options(${target} PRIVATE "LINKER:--kill-at" "LINKER:--exclude-all-symbols"
                      "LINKER:--output-def,${dir}/${target}.def")
  # A host refers to a stdcall function by its decorated name
  # (_Signature@16): both import libraries are made from the .def with the
  # decorated names, and --kill-at points them at the undecorated exports
  # (the one the linker writes with --kill-at lacks the decorations).
  set(decorated ${CMAKE_CURRENT_BINARY_DIR}/${target}.decorated.def)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND sed -E "s/^([[:space:]]+)[A-Za-z_0-9]+ = ([A-Za-z_0-9]+@[0-9]+)/\\1\\2/"
                             ${dir}/${target}.def > ${decorated}
                     COMMAND ${CMAKE_DLLTOOL} --kill-at -d ${decorated}
                             -D $<TARGET_FILE_NAME:${target}> -l ${dir}/${target}.lib
                     COMMAND ${CMAKE_COMMAND} -E copy ${dir}/${target}.lib
                             $<TARGET_LINKER_FILE:${target}>
                     BYPRODUCTS ${dir}/${target}.lib ${decorated} VERBATIM)
  if(ARGN)
    return()
  endif()
  add_test(NAME exports.${target}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/check_pe_exports.sh $<TARGET_FILE:${target}>
                   ${list_file})
endfunction()
