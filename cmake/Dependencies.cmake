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

# korvo_find_source_package(VAR NAME VERSION-REGEX MARKER): the folder that
# tools/setup.sh unpacked NAME's matching source package into.
function(korvo_find_source_package var name version marker)
  file(GLOB dirs LIST_DIRECTORIES true "${KORVO_DEPS_DIR}/${name}-*")
  list(FILTER dirs INCLUDE REGEX "/${name}-${version}[^/]*$")
  foreach(dir IN LISTS dirs)
    if(EXISTS "${dir}/${marker}")
      set(${var} "${dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${name} sources not found in ${KORVO_DEPS_DIR}: run tools/setup.sh")
endfunction()

korvo_find_source_package(KORVO_MBEDTLS_DIR mbedtls "3\\." library/md5.c)
# Only the digests are needed.
add_library(korvo_mbedtls STATIC
  "${KORVO_MBEDTLS_DIR}/library/md5.c"
  "${KORVO_MBEDTLS_DIR}/library/sha256.c"
  "${KORVO_MBEDTLS_DIR}/library/platform_util.c")
target_include_directories(korvo_mbedtls SYSTEM PUBLIC "${KORVO_MBEDTLS_DIR}/include")
target_compile_options(korvo_mbedtls PRIVATE -w)

# mimalloc: linked and started by its own constructor, its operating-system
# memory routed through the runtime's page functions by one patch to its
# platform layer. The patched copy lives in the build tree.
korvo_find_source_package(KORVO_MIMALLOC_DIR mimalloc "[0-9]" src/static.c)
set(KORVO_MIMALLOC_PATCH "${CMAKE_SOURCE_DIR}/cmake/mimalloc-os-memory.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVO_MIMALLOC_PATCH}")
set(KORVO_MIMALLOC_SRC "${CMAKE_BINARY_DIR}/mimalloc")
file(SHA256 "${KORVO_MIMALLOC_PATCH}" patch_hash)
set(stamp_text "${KORVO_MIMALLOC_DIR} ${patch_hash}")
set(stamp "${KORVO_MIMALLOC_SRC}/.patched")
if(EXISTS "${stamp}")
  file(READ "${stamp}" old_stamp_text)
endif()
if(NOT old_stamp_text STREQUAL stamp_text)
  file(REMOVE_RECURSE "${KORVO_MIMALLOC_SRC}")
  file(COPY "${KORVO_MIMALLOC_DIR}/src" "${KORVO_MIMALLOC_DIR}/include" DESTINATION "${KORVO_MIMALLOC_SRC}")
  execute_process(COMMAND patch -p1 --quiet -i "${KORVO_MIMALLOC_PATCH}"
    WORKING_DIRECTORY "${KORVO_MIMALLOC_SRC}" RESULT_VARIABLE patch_result)
  if(NOT patch_result EQUAL 0)
    message(FATAL_ERROR "mimalloc-os-memory.patch does not apply to ${KORVO_MIMALLOC_DIR}")
  endif()
  file(WRITE "${stamp}" "${stamp_text}")
endif()
add_library(korvo_mimalloc OBJECT "${KORVO_MIMALLOC_SRC}/src/static.c")
target_include_directories(korvo_mimalloc SYSTEM PUBLIC "${KORVO_MIMALLOC_SRC}/include")
target_include_directories(korvo_mimalloc PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_definitions(korvo_mimalloc PRIVATE MI_EMBEDDER_OS_MEMORY)
target_compile_options(korvo_mimalloc PRIVATE -w)
