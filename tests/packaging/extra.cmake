# The package test builds the packages from this build with cpack.
target_sources(packaging_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/door/process.cpp)
target_compile_definitions(packaging_tests PRIVATE DOOR_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(packaging_tests door boardfile launch nodehost screendump)
