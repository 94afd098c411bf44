# The image tools for a cross build, compiled with the build machine's own C++ compiler from
# the same sources as the host build's tools/uf2 and tools/image-sign targets.
#   ORVANE_UF2_TOOL, ORVANE_BOOT2_SEAL_TOOL, ORVANE_IMAGE_SIGN_TOOL: paths of the built programs
#   orvane_image_tools: target that builds the first two; orvane_image_sign_tool the third
include(${PROJECT_SOURCE_DIR}/tools/uf2/sources.cmake)
include(${PROJECT_SOURCE_DIR}/tools/image-sign/sources.cmake)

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

# The signing tool also needs Debian's libsodium and CLI11 on the build machine.
find_path(ORVANE_HOST_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "CLI11 headers of the build machine (libcli11-dev)")
find_path(ORVANE_HOST_SODIUM_INCLUDE sodium.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "libsodium headers of the build machine (libsodium-dev)")
if(NOT ORVANE_HOST_CLI11_INCLUDE OR NOT ORVANE_HOST_SODIUM_INCLUDE)
  message(FATAL_ERROR "the chip images are signed on the build machine: install libsodium-dev "
                      "and libcli11-dev (scripts/packages/rp2040.txt)")
endif()
set(ORVANE_IMAGE_SIGN_TOOL ${tool_dir}/orvane-image-sign CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${ORVANE_IMAGE_SIGN_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tool_dir}
  COMMAND ${ORVANE_HOST_CXX} ${host_flags} -I${ORVANE_IMAGE_TOOL_DIR} -I${PROJECT_SOURCE_DIR}/protocol
          -I${ORVANE_HOST_SODIUM_INCLUDE} -I${ORVANE_HOST_CLI11_INCLUDE}
          -o ${ORVANE_IMAGE_SIGN_TOOL} ${ORVANE_IMAGE_SIGN_MAIN} ${ORVANE_IMAGE_SIGN_LIB_SOURCES}
          ${ORVANE_IMAGE_TOOL_LIB_SOURCES} -lsodium
  DEPENDS ${ORVANE_IMAGE_SIGN_MAIN} ${ORVANE_IMAGE_SIGN_LIB_SOURCES} ${ORVANE_IMAGE_SIGN_HEADERS}
          ${ORVANE_IMAGE_TOOL_LIB_SOURCES} ${ORVANE_IMAGE_TOOL_HEADERS}
  COMMENT "Building host tool ${ORVANE_IMAGE_SIGN_TOOL}"
  VERBATIM)
add_custom_target(orvane_image_sign_tool DEPENDS ${ORVANE_IMAGE_SIGN_TOOL})
