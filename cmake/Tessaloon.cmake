# Common build settings for every target of the project.

add_library(tl_options INTERFACE)
target_compile_options(tl_options INTERFACE -Wall -Wextra -Wpedantic)
if(TESSALOON_SANITIZE)
  # The test build: warnings are errors, and both sanitizers stop at their first report.
  target_compile_options(tl_options INTERFACE -Werror
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tl_options INTERFACE -fsanitize=address,undefined)
endif()

# tl_add_library(<name> [DEPS <targets>...])
# One static library per top-level folder: every .cpp/.h in the folder belongs to it.
function(tl_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tl_options ${ARG_DEPS})
endfunction()
