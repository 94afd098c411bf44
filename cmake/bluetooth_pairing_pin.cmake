# The pairing PIN the chip images give their Bluetooth module. Anyone in radio range who knows
# it can pair with the node and switch its outputs, so no PIN is built in: ORVANE_BT_PIN sets
# one, and where it is empty each build tree draws its own once, from /dev/urandom, and keeps
# it in ${CMAKE_BINARY_DIR}/bluetooth-pairing-pin (readable by its owner only). Either way that
# file holds the PIN the images carry; scripts/build-firmware.sh prints it beside them.
#
# Sets ORVANE_PAIRING_PIN_HEADER_DIR: the folder holding bluetooth_pairing_pin.h.

set(ORVANE_BT_PIN "" CACHE STRING
    "Bluetooth pairing PIN for the module, 4 to 16 digits; empty: drawn at random once per build tree")

set(pin_file ${CMAKE_BINARY_DIR}/bluetooth-pairing-pin)

# Modules with 2.0 firmware keep only the first four digits, so those must not be a factory PIN
# either.
function(orvane_check_pairing_pin pin source)
  if(NOT pin MATCHES "^[0-9][0-9][0-9][0-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
    message(FATAL_ERROR "${source}: the Bluetooth pairing PIN must be 4 to 16 digits")
  endif()
  string(SUBSTRING "${pin}" 0 4 first_four)
  if(first_four STREQUAL "1234" OR first_four STREQUAL "0000")
    message(FATAL_ERROR "${source}: the Bluetooth pairing PIN must not begin with a factory PIN (1234, 0000)")
  endif()
endfunction()

# Six random digits, drawn without bias from four bytes of /dev/urandom at a time.
function(orvane_draw_pairing_pin out)
  foreach(attempt RANGE 100)
    file(READ /dev/urandom bytes LIMIT 4 HEX)
    string(LENGTH "${bytes}" length)
    if(NOT length EQUAL 8)
      message(FATAL_ERROR "could not read /dev/urandom to draw a Bluetooth pairing PIN; set ORVANE_BT_PIN")
    endif()
    math(EXPR value "0x${bytes}")
    # 4 294 000 000 is the largest multiple of 10^6 below 2^32.
    if(value GREATER_EQUAL 4294000000)
      continue()
    endif()
    math(EXPR value "${value} % 1000000 + 1000000")
    string(SUBSTRING "${value}" 1 6 pin)
    string(SUBSTRING "${pin}" 0 4 first_four)
    if(NOT first_four STREQUAL "1234" AND NOT first_four STREQUAL "0000")
      set(${out} "${pin}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "could not draw a Bluetooth pairing PIN; set ORVANE_BT_PIN")
endfunction()

if(NOT ORVANE_BT_PIN STREQUAL "")
  orvane_check_pairing_pin("${ORVANE_BT_PIN}" "ORVANE_BT_PIN")
  set(pairing_pin "${ORVANE_BT_PIN}")
elseif(EXISTS ${pin_file})
  file(STRINGS ${pin_file} pairing_pin LIMIT_COUNT 1 LIMIT_INPUT 64)
  orvane_check_pairing_pin("${pairing_pin}" "${pin_file}")
else()
  orvane_draw_pairing_pin(pairing_pin)
endif()

# Written only when it changes, so a reconfigure does not rebuild the images.
file(CONFIGURE OUTPUT ${pin_file} CONTENT "${pairing_pin}\n")
set(ORVANE_PAIRING_PIN_HEADER_DIR ${CMAKE_BINARY_DIR}/generated/pairing_pin)
file(CONFIGURE OUTPUT ${ORVANE_PAIRING_PIN_HEADER_DIR}/bluetooth_pairing_pin.h CONTENT
"// Generated from this build tree's pairing PIN; not for sharing.
#pragma once

namespace platform::bt_module {
inline constexpr char kPairingPin[] = \"${pairing_pin}\";
}  // namespace platform::bt_module
")
file(CHMOD ${pin_file} ${ORVANE_PAIRING_PIN_HEADER_DIR}/bluetooth_pairing_pin.h
     PERMISSIONS OWNER_READ OWNER_WRITE)
unset(pairing_pin)
