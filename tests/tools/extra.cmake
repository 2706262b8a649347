# The tools' end-to-end tests run the built programs with the door tests' helpers.
target_sources(tools_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/door/process.cpp)
add_dependencies(tools_tests door boardfile launch nodehost screendump)
