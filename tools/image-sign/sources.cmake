# The signing tool's sources, listed once for the host build (tool and tests) and for the
# firmware build (which compiles the tool with the build machine's compiler).
set(ORVANE_IMAGE_SIGN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ORVANE_IMAGE_SIGN_LIB_SOURCES
  ${ORVANE_IMAGE_SIGN_DIR}/image_files.cpp
  ${ORVANE_IMAGE_SIGN_DIR}/signing_key.cpp
)
set(ORVANE_IMAGE_SIGN_HEADERS
  ${ORVANE_IMAGE_SIGN_DIR}/image_files.h
  ${ORVANE_IMAGE_SIGN_DIR}/signing_key.h
)
set(ORVANE_IMAGE_SIGN_MAIN ${ORVANE_IMAGE_SIGN_DIR}/image_sign_main.cpp)
