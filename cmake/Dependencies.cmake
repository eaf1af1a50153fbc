# Third-party code from Debian's packages. Header-only libraries are copied
# into a folder of their own so the host's /usr/include never reaches the
# cross compiler; Mbed TLS (3.6) is built from Debian's source package.
set(KORVO_DEPS_DIR "$ENV{HOME}/.cache/korvo-deps" CACHE PATH "Dependency sources fetched by tools/setup.sh")
if(DEFINED ENV{KORVO_DEPS_DIR})
  set(KORVO_DEPS_DIR "$ENV{KORVO_DEPS_DIR}")
endif()

set(KORVO_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(COPY /usr/include/rapidjson DESTINATION "${KORVO_HOST_HEADERS}")
file(COPY /usr/include/xxhash.h /usr/include/xxh3.h DESTINATION "${KORVO_HOST_HEADERS}")

add_library(korvo_rapidjson INTERFACE)
target_include_directories(korvo_rapidjson SYSTEM INTERFACE "${KORVO_HOST_HEADERS}")

add_library(korvo_xxhash INTERFACE)
target_include_directories(korvo_xxhash SYSTEM INTERFACE "${KORVO_HOST_HEADERS}")
target_compile_definitions(korvo_xxhash INTERFACE XXH_INLINE_ALL)

find_library(KORVO_ZLIB NAMES libz.a z REQUIRED)
add_library(korvo_zlib INTERFACE)
target_link_libraries(korvo_zlib INTERFACE "${KORVO_ZLIB}")

file(GLOB KORVO_MBEDTLS_DIR LIST_DIRECTORIES true "${KORVO_DEPS_DIR}/mbedtls-*")
list(FILTER KORVO_MBEDTLS_DIR INCLUDE REGEX "/mbedtls-3\\.[^/]*$")
list(GET KORVO_MBEDTLS_DIR 0 KORVO_MBEDTLS_DIR)
if(NOT EXISTS "${KORVO_MBEDTLS_DIR}/library/md5.c")
  message(FATAL_ERROR "Mbed TLS sources not found in ${KORVO_DEPS_DIR}: run tools/setup.sh")
endif()
# Only the digests are needed.
add_library(korvo_mbedtls STATIC
  "${KORVO_MBEDTLS_DIR}/library/md5.c"
  "${KORVO_MBEDTLS_DIR}/library/sha256.c"
  "${KORVO_MBEDTLS_DIR}/library/platform_util.c")
target_include_directories(korvo_mbedtls SYSTEM PUBLIC "${KORVO_MBEDTLS_DIR}/include")
target_compile_options(korvo_mbedtls PRIVATE -w)
