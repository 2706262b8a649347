# The kit as an installed package for door authors: every library of the kit
# and the machine beneath it, the headers a door includes (with those they
# include in turn, and no others), and a config file for find_package(Varnok).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNOK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/varnok)
set(VARNOK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnok)

# What a door author calls: the entry into the machine, start-up and door
# state, the board's files, the Print path with its codes and macros, the
# ANSI and formatting helpers, key input, file display, the status bar,
# the sysop's hot keys with chat, running programs and the DOS shell; and
# what a door's tests use.
set(VARNOK_PUBLIC_HEADERS
    pc/machine.h
    kit/core/kit_startup.h
    kit/core/door_startup.h
    kit/core/door_state.h
    kit/core/board_files.h
    kit/output/print.h
    kit/output/colour_codes.h
    kit/output/macros.h
    support/format.h
    kit/runtime/key_input.h
    kit/runtime/file_display.h
    kit/runtime/status_bar.h
    kit/runtime/hot_keys.h
    kit/runtime/chat.h
    exec/swap_exec.h
    kit/runtime/dos_shell.h
    # For a door's own tests, headless: the caller's end of a `pair` wire,
    # the hand-driven clock and its yield hook, the local screen's cells.
    pc/serial/serial.h
    pc/serial/line_pair.h
    pc/core/clock.h
    pc/core/pump.h
    pc/console/video.h
)

# The public headers and every project header they include, followed to the end.
function(varnok_header_closure out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      message(FATAL_ERROR "public header ${header} does not exist")
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} lines REGEX "^#include \"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

varnok_header_closure(varnok_headers ${VARNOK_PUBLIC_HEADERS})
foreach(header ${varnok_headers})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${VARNOK_INCLUDE_DIR}/${dir} COMPONENT kit)
  # A header that starts including another one changes the installed set.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${header})
endforeach()

get_property(varnok_libraries GLOBAL PROPERTY DOOR_LIBRARIES)
foreach(lib ${varnok_libraries})
  # Installed, the archives carry the kit's name: libvarnok_kit.a, ...
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME varnok_${lib})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${VARNOK_INCLUDE_DIR}>)
  target_compile_features(${lib} PUBLIC cxx_std_20)
endforeach()
install(TARGETS ${varnok_libraries} EXPORT VarnokTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit)
install(EXPORT VarnokTargets NAMESPACE Varnok:: DESTINATION ${VARNOK_CMAKE_DIR} COMPONENT kit)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VarnokConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VarnokConfig.cmake
                              INSTALL_DESTINATION ${VARNOK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VarnokConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VarnokConfig.cmake ${CMAKE_BINARY_DIR}/VarnokConfigVersion.cmake
        DESTINATION ${VARNOK_CMAKE_DIR} COMPONENT kit)
