# The image tools' sources, listed once for the host build (tools and tests) and for the
# firmware build (which compiles the tools with the host compiler).
set(ORVANE_IMAGE_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ORVANE_IMAGE_TOOL_LIB_SOURCES
  ${ORVANE_IMAGE_TOOL_DIR}/boot_block.cpp
  ${ORVANE_IMAGE_TOOL_DIR}/file_io.cpp
  ${ORVANE_IMAGE_TOOL_DIR}/uf2_writer.cpp
)
set(ORVANE_IMAGE_TOOL_HEADERS
  ${ORVANE_IMAGE_TOOL_DIR}/boot_block.h
  ${ORVANE_IMAGE_TOOL_DIR}/file_io.h
  ${ORVANE_IMAGE_TOOL_DIR}/uf2_writer.h
)
set(ORVANE_UF2_MAIN ${ORVANE_IMAGE_TOOL_DIR}/uf2_main.cpp)
set(ORVANE_BOOT2_SEAL_MAIN ${ORVANE_IMAGE_TOOL_DIR}/boot2_seal_main.cpp)
