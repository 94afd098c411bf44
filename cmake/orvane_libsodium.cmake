# libsodium for the chip, from Debian's source package (fetched into the build tree by
# scripts/fetch-libsodium.sh, which scripts/build-firmware.sh runs): only what checking an
# image takes, Ed25519 detached verify (with the SHA-512 it hashes with) and SHA-256, built in
# libsodium's minimal configuration with the defines its own configure script would set for a
# little-endian 32-bit target without 128-bit integers.
#
# Defines the static library orvane_libsodium; its users include <sodium/crypto_sign_ed25519.h>,
# <sodium/crypto_hash_sha256.h> and so on (or the same names without the folder).

set(ORVANE_LIBSODIUM_SOURCE_DIR ${CMAKE_BINARY_DIR}/libsodium CACHE PATH
    "Unpacked Debian source package of libsodium, for the chip's build")

set(sodium_dir ${ORVANE_LIBSODIUM_SOURCE_DIR}/src/libsodium)
if(NOT EXISTS ${sodium_dir}/crypto_sign/ed25519/ref10/open.c
   OR NOT EXISTS ${ORVANE_LIBSODIUM_SOURCE_DIR}/configure.ac)
  message(FATAL_ERROR
          "no libsodium source in ${ORVANE_LIBSODIUM_SOURCE_DIR}: fetch Debian's source package "
          "with `bash ${PROJECT_SOURCE_DIR}/scripts/fetch-libsodium.sh ${ORVANE_LIBSODIUM_SOURCE_DIR}` "
          "(scripts/build-firmware.sh does), or set ORVANE_LIBSODIUM_SOURCE_DIR")
endif()

# version.h as configure writes it for --enable-minimal, from the package's own numbers.
file(READ ${ORVANE_LIBSODIUM_SOURCE_DIR}/configure.ac sodium_configure LIMIT 4096)
string(REGEX MATCH "AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)\\]" _ "${sodium_configure}")
set(VERSION ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MAJOR=([0-9]+)" _ "${sodium_configure}")
set(SODIUM_LIBRARY_VERSION_MAJOR ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MINOR=([0-9]+)" _ "${sodium_configure}")
set(SODIUM_LIBRARY_VERSION_MINOR ${CMAKE_MATCH_1})
if(NOT VERSION OR NOT SODIUM_LIBRARY_VERSION_MAJOR OR NOT SODIUM_LIBRARY_VERSION_MINOR)
  message(FATAL_ERROR "${ORVANE_LIBSODIUM_SOURCE_DIR}/configure.ac: no libsodium version found")
endif()
set(SODIUM_LIBRARY_MINIMAL_DEF "#define SODIUM_LIBRARY_MINIMAL 1")
set(sodium_generated ${CMAKE_BINARY_DIR}/generated/libsodium)
configure_file(${sodium_dir}/include/sodium/version.h.in ${sodium_generated}/sodium/version.h @ONLY)
unset(VERSION)
message(STATUS "libsodium for the chip: ${ORVANE_LIBSODIUM_SOURCE_DIR} (${SODIUM_LIBRARY_VERSION_MAJOR}.${SODIUM_LIBRARY_VERSION_MINOR}, minimal)")

# What crypto_sign_ed25519_verify_detached reaches, and SHA-256: sign.c for the hash set-up the
# verify shares with signing, utils.c for sodium_memcmp, core.c for sodium_misuse. Nothing on
# this path draws random bytes; the linker drops what the firmware does not call.
add_library(orvane_libsodium STATIC
  ${sodium_dir}/crypto_sign/ed25519/ref10/open.c
  ${sodium_dir}/crypto_sign/ed25519/ref10/sign.c
  ${sodium_dir}/crypto_core/ed25519/ref10/ed25519_ref10.c
  ${sodium_dir}/crypto_hash/sha512/cp/hash_sha512_cp.c
  ${sodium_dir}/crypto_hash/sha256/cp/hash_sha256_cp.c
  ${sodium_dir}/crypto_verify/sodium/verify.c
  ${sodium_dir}/sodium/utils.c
  ${sodium_dir}/sodium/core.c
)
# The library's own sources include its headers without the folder.
target_include_directories(orvane_libsodium
  PUBLIC ${sodium_generated} ${sodium_generated}/sodium ${sodium_dir}/include
         ${sodium_dir}/include/sodium)
target_compile_definitions(orvane_libsodium
  PUBLIC SODIUM_STATIC=1
  PRIVATE CONFIGURED=1 MINIMAL=1 NATIVE_LITTLE_ENDIAN=1)
# Not our code: its warnings are its maintainers' to read, not a reason to stop our build.
target_compile_options(orvane_libsodium PRIVATE -Os -w)
set_target_properties(orvane_libsodium PROPERTIES C_STANDARD 99)
