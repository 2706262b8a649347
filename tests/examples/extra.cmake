# The example doors are built against the kit installed from this build, then
# run by the tests above.
target_sources(examples_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/door/process.cpp)
target_compile_definitions(examples_tests PRIVATE EXAMPLES_BIN_DIR="${CMAKE_BINARY_DIR}/examples")
set(example_flags "")
if(DOOR_SANITIZE)
  set(example_flags "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
add_test(NAME Examples.BuildAndTestAgainstTheInstalledKit
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/build_examples.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_CXX_COMPILER} "${example_flags}")
set_tests_properties(Examples.BuildAndTestAgainstTheInstalledKit PROPERTIES FIXTURES_SETUP example_doors
                                                                     TIMEOUT 300)
