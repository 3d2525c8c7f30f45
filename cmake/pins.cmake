# Pin headers generated from the pack descriptions: qv_pack_pins(Pack JSON)
# writes <Pack>_pins.h into build/pins and gives it to the pack's library;
# tests and benchmarks link qv_pins for every pack's header. A pack made by
# qv_add_pack gets its header from the description in its folder.

if(CMAKE_CROSSCOMPILING)
  # The generator runs during the build, so it is built for the build machine.
  include(ExternalProject)
  set(QV_PIN_HEADER_TOOL ${CMAKE_BINARY_DIR}/native/pin_header/qv_pin_header)
  ExternalProject_Add(qv_pin_header_native
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/pin_header
    BINARY_DIR ${CMAKE_BINARY_DIR}/native/pin_header
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QV_PIN_HEADER_TOOL})
  set(QV_PIN_HEADER_TARGET qv_pin_header_native)
else()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/pin_header ${CMAKE_BINARY_DIR}/tools/pin_header)
  set(QV_PIN_HEADER_TOOL $<TARGET_FILE:qv_pin_header>)
  set(QV_PIN_HEADER_TARGET qv_pin_header)
endif()

set(QV_PIN_HEADER_DIR ${CMAKE_BINARY_DIR}/pins)
file(MAKE_DIRECTORY ${QV_PIN_HEADER_DIR})
add_library(qv_pins INTERFACE)
target_include_directories(qv_pins INTERFACE ${QV_PIN_HEADER_DIR})

function(qv_pack_pins pack description)
  set(header ${QV_PIN_HEADER_DIR}/${pack}_pins.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${QV_PIN_HEADER_TOOL} ${description} ${header}
    DEPENDS ${QV_PIN_HEADER_TARGET} ${description}
    COMMENT "Writing ${pack}'s pin indices from its description")
  add_custom_target(${pack}_pins DEPENDS ${header})
  add_dependencies(qv_pins ${pack}_pins)
  # The pack waits for its own header only.
  target_include_directories(${pack} PRIVATE ${QV_PIN_HEADER_DIR})
  add_dependencies(${pack} ${pack}_pins)
endfunction()

# The pack's header from the description beside it (packs/<Pack>/<Pack>.json);
# packs without one (test fixtures) get none.
function(qv_pack_pins_beside pack)
  set(description ${CMAKE_CURRENT_SOURCE_DIR}/${pack}.json)
  if(EXISTS ${description})
    qv_pack_pins(${pack} ${description})
  endif()
endfunction()
