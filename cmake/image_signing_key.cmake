# The key the chip images are signed with. Whoever holds it can have a node write any image
# into its flash, so no key is built in: ORVANE_IMAGE_SIGNING_KEY names a key file of your own
# (made with `orvane-image-sign keygen FILE`, readable by its owner only), and where it is empty
# each build tree draws its own once, from /dev/urandom, into
# ${CMAKE_BINARY_DIR}/image-signing-key (mode 0600). Only the public key reaches an image: the
# firmware includes it from the generated image_signing_public_key.h.
#
# Sets ORVANE_IMAGE_SIGNING_KEY_FILE (the key the images are signed with) and the interface
# library orvane_image_public_key, whose users get the generated header; it needs the signing
# tool (ORVANE_IMAGE_SIGN_TOOL, target orvane_image_sign_tool) to derive the public key.

set(ORVANE_IMAGE_SIGNING_KEY "" CACHE FILEPATH
    "Image signing key file (orvane-image-sign keygen); empty: drawn at random once per build tree")

set(tree_key_file ${CMAKE_BINARY_DIR}/image-signing-key)

# 32 random bytes, the Ed25519 seed, as the 64 hex digits the key file holds.
function(orvane_draw_signing_key path)
  file(READ /dev/urandom seed LIMIT 32 HEX)
  string(LENGTH "${seed}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "could not read /dev/urandom to draw an image signing key; set ORVANE_IMAGE_SIGNING_KEY")
  endif()
  # Made unreadable to others before the secret is written into it.
  file(TOUCH ${path})
  file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE ${path} "${seed}\n")
  message(STATUS "Drew an image signing key into ${path}")
endfunction()

if(NOT ORVANE_IMAGE_SIGNING_KEY STREQUAL "")
  get_filename_component(key_file "${ORVANE_IMAGE_SIGNING_KEY}" ABSOLUTE)
  if(NOT EXISTS "${key_file}")
    message(FATAL_ERROR "ORVANE_IMAGE_SIGNING_KEY: ${key_file} does not exist")
  endif()
else()
  set(key_file ${tree_key_file})
  if(NOT EXISTS ${key_file})
    orvane_draw_signing_key(${key_file})
  endif()
endif()
# The tool checks the file itself (format, readable by its owner only) when it reads it.
set(ORVANE_IMAGE_SIGNING_KEY_FILE ${key_file} CACHE INTERNAL "")
unset(key_file)

set(public_key_dir ${CMAKE_BINARY_DIR}/generated/image_signing_key)
set(public_key_header ${public_key_dir}/image_signing_public_key.h)
add_custom_command(
  OUTPUT ${public_key_header}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${public_key_dir}
  COMMAND ${ORVANE_IMAGE_SIGN_TOOL} public-key --key ${ORVANE_IMAGE_SIGNING_KEY_FILE}
          -o ${public_key_header}
  DEPENDS orvane_image_sign_tool ${ORVANE_IMAGE_SIGNING_KEY_FILE}
  COMMENT "Writing the public image signing key"
  VERBATIM)
add_custom_target(orvane_image_public_key_header ALL DEPENDS ${public_key_header})
add_library(orvane_image_public_key INTERFACE)
target_include_directories(orvane_image_public_key INTERFACE ${public_key_dir})
add_dependencies(orvane_image_public_key orvane_image_public_key_header)
