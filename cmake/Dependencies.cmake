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

# The source folders that tools/setup.sh unpacked and recorded, one line per
# dependency ("NAME FOLDER VERSION SUITE"): the build takes these and no other
# folder of the cache.
set(KORVO_SOURCES_RECORD "${KORVO_DEPS_DIR}/sources.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVO_SOURCES_RECORD}")

# korvo_recorded_source(NAME MARKER): sets KORVO_<NAME>_DIR and
# KORVO_<NAME>_VERSION from NAME's recorded folder, which must hold MARKER.
function(korvo_recorded_source name marker)
  set(lines "")
  if(EXISTS "${KORVO_SOURCES_RECORD}")
    file(STRINGS "${KORVO_SOURCES_RECORD}" lines REGEX "^${name} ")
  endif()
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${KORVO_SOURCES_RECORD} records no ${name} source folder: run tools/setup.sh")
  endif()
  string(REPLACE " " ";" fields "${lines}")
  list(GET fields 1 folder)
  list(GET fields 2 version)
  list(GET fields 3 suite)
  set(dir "${KORVO_DEPS_DIR}/${folder}")
  if(NOT EXISTS "${dir}/${marker}")
    message(FATAL_ERROR "${dir}, recorded for ${name}, has no ${marker}: run tools/setup.sh")
  endif()
  message(STATUS "${name} ${version} (Debian ${suite}): ${dir}")
  string(TOUPPER "${name}" upper)
  set(KORVO_${upper}_DIR "${dir}" PARENT_SCOPE)
  set(KORVO_${upper}_VERSION "${version}" PARENT_SCOPE)
endfunction()

korvo_recorded_source(mbedtls library/md5.c)
# Only the digests are needed.
add_library(korvo_mbedtls STATIC
  "${KORVO_MBEDTLS_DIR}/library/md5.c"
  "${KORVO_MBEDTLS_DIR}/library/sha256.c"
  "${KORVO_MBEDTLS_DIR}/library/platform_util.c")
target_include_directories(korvo_mbedtls SYSTEM PUBLIC "${KORVO_MBEDTLS_DIR}/include")
target_compile_options(korvo_mbedtls PRIVATE -w)

# mimalloc: linked and started by its own constructor, its operating-system
# memory routed through the runtime's page functions. mimalloc 3 takes it from
# a platform layer of ours (Runtime/Allocator/AllocatorDependencyPrim.c), which
# a patch of three lines selects; Debian 12's 2.0.9, the set-up's fallback, has
# its os.c patched instead. The patched copy lives in the build tree.
korvo_recorded_source(mimalloc src/static.c)
set(KORVO_MIMALLOC_SRC "${CMAKE_BINARY_DIR}/mimalloc")
if(KORVO_MIMALLOC_VERSION MATCHES "^2\\.")
  set(KORVO_MIMALLOC_PATCH "${CMAKE_SOURCE_DIR}/cmake/mimalloc-os-memory.patch")
  set(mimalloc_definitions MI_EMBEDDER_OS_MEMORY)
  set(mimalloc_includes "")
else()
  # Our layer includes mimalloc's Windows one. With GCC, mimalloc 3 starts
  # before the program through a constructor only in its fiber-storage form
  # (MSVC pragmas place its thread-storage callbacks).
  set(KORVO_MIMALLOC_PATCH "${CMAKE_SOURCE_DIR}/cmake/mimalloc-prim.patch")
  set(mimalloc_definitions "MI_EMBEDDER_PRIM=\"Runtime/Allocator/AllocatorDependencyPrim.c\"" MI_WIN_USE_FLS)
  set(mimalloc_includes "${KORVO_MIMALLOC_SRC}/src/prim")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVO_MIMALLOC_PATCH}")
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
    get_filename_component(patch_name "${KORVO_MIMALLOC_PATCH}" NAME)
    message(FATAL_ERROR "${patch_name} does not apply to ${KORVO_MIMALLOC_DIR}")
  endif()
  file(WRITE "${stamp}" "${stamp_text}")
endif()
add_library(korvo_mimalloc OBJECT "${KORVO_MIMALLOC_SRC}/src/static.c")
target_include_directories(korvo_mimalloc SYSTEM PUBLIC "${KORVO_MIMALLOC_SRC}/include")
target_include_directories(korvo_mimalloc PRIVATE "${CMAKE_SOURCE_DIR}" ${mimalloc_includes})
# Its random seed from advapi32's RtlGenRandom (SystemFunction036), a known
# library, rather than bcrypt.dll loaded by its plain name, which Windows would
# look for in the program's folder (the game's) first.
target_compile_definitions(korvo_mimalloc PRIVATE ${mimalloc_definitions} MI_USE_RTLGENRANDOM)
target_compile_options(korvo_mimalloc PRIVATE -w)
