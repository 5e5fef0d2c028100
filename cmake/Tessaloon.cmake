# Common build settings for every target of the project.

add_library(tl_options INTERFACE)
target_compile_options(tl_options INTERFACE -Wall -Wextra -Wpedantic)
if(TESSALOON_SANITIZE)
  # The test build: warnings are errors, and both sanitizers stop at their first report.
  target_compile_options(tl_options INTERFACE -Werror
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tl_options INTERFACE -fsanitize=address,undefined)
endif()
if(TESSALOON_TSAN)
  # The race build (scripts/test --tsan): ThreadSanitizer alone, optimised a little as it
  # advises; reports are listed with their stacks, the suppressions in tests/tsan.supp.
  if(TESSALOON_SANITIZE)
    message(FATAL_ERROR "TESSALOON_TSAN and TESSALOON_SANITIZE exclude each other")
  endif()
  target_compile_options(tl_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(tl_options INTERFACE -fsanitize=thread)
endif()
if(TESSALOON_FUZZ)
  # The fuzz build: coverage for libFuzzer in every unit, both sanitizers, no recovery.
  target_compile_options(tl_options INTERFACE -fsanitize=address,undefined,fuzzer-no-link
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(tl_options INTERFACE -fsanitize=address,undefined)
endif()

# The test build links the project's libraries as shared libraries: a hundred test programs
# then share one copy of each library instead of carrying it (and its debug information)
# each. The program itself and the benchmark and fuzz builds stay static, one executable.
# A test program is not relinked when only the code inside a library changed, and lld
# (when present) links in a quarter of the time of the default linker, measured here.
if(TESSALOON_TESTS)
  set(TL_LIBRARY_KIND SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
  find_program(TL_LLD ld.lld)
  if(TL_LLD)
    target_link_options(tl_options INTERFACE -fuse-ld=lld)
  endif()
else()
  set(TL_LIBRARY_KIND STATIC)
endif()

# tl_add_library(<name> [BANDS <folders>...] [EXCLUDE <files>...] [DEPS <targets>...])
# One library (TL_LIBRARY_KIND) per top-level folder: every .cpp/.h in the folder belongs to it, or,
# with BANDS, every .cpp/.h in those sub-folders, but the EXCLUDE files (relative to the
# folder; they go to a small library of their own). Includes name the sub-folder
# ("base/qvExc.h"), so only the library's own folder is on the include path.
function(tl_add_library name)
  cmake_parse_arguments(ARG "" "" "BANDS;EXCLUDE;DEPS" ${ARGN})
  set(patterns "")
  if(ARG_BANDS)
    foreach(band IN LISTS ARG_BANDS)
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${band}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${band}/*.h)
    endforeach()
  else()
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} ${TL_LIBRARY_KIND} ${sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tl_options ${ARG_DEPS})
endfunction()

# The bands of the common library, lowest first: a unit includes only its own band and
# the bands below it (checked by cmake/CheckBands.cmake, the "band_check" test).
set(TL_QVCOMM_BANDS base values system db stores bus ui app)
