# The image tools for a cross build, compiled with the build machine's own C++ compiler from
# the same sources as the host build's tools/uf2 targets.
#   ORVANE_UF2_TOOL, ORVANE_BOOT2_SEAL_TOOL: paths of the built programs
#   orvane_image_tools: target that builds them
include(${PROJECT_SOURCE_DIR}/tools/uf2/sources.cmake)

find_program(ORVANE_HOST_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "C++ compiler of the build machine, for the image tools")

set(tool_dir ${CMAKE_BINARY_DIR}/host-tools)
# Cached so image rules in other directories see them.
set(ORVANE_UF2_TOOL ${tool_dir}/orvane-uf2 CACHE INTERNAL "")
set(ORVANE_BOOT2_SEAL_TOOL ${tool_dir}/orvane-boot2-seal CACHE INTERNAL "")
set(host_flags -std=c++20 -O2 -Wall -Wextra)
if(ORVANE_WERROR)
  list(APPEND host_flags -Werror)
endif()

foreach(tool IN ITEMS UF2 BOOT2_SEAL)
  add_custom_command(
    OUTPUT ${ORVANE_${tool}_TOOL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tool_dir}
    COMMAND ${ORVANE_HOST_CXX} ${host_flags} -o ${ORVANE_${tool}_TOOL} ${ORVANE_${tool}_MAIN}
            ${ORVANE_IMAGE_TOOL_LIB_SOURCES}
    DEPENDS ${ORVANE_${tool}_MAIN} ${ORVANE_IMAGE_TOOL_LIB_SOURCES} ${ORVANE_IMAGE_TOOL_HEADERS}
    COMMENT "Building host tool ${ORVANE_${tool}_TOOL}"
    VERBATIM)
endforeach()
add_custom_target(orvane_image_tools DEPENDS ${ORVANE_UF2_TOOL} ${ORVANE_BOOT2_SEAL_TOOL})
