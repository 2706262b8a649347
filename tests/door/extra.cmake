# A door that only ends, for the delivery-at-exit tests and the soak script.
add_executable(ending_door ${CMAKE_CURRENT_SOURCE_DIR}/door/helpers/ending_door.cpp)
target_link_libraries(ending_door PRIVATE kit)
add_dependencies(door_tests ending_door)
# The door with the shell on Alt-J that the shell's end-to-end test runs.
add_executable(shell_key_door ${CMAKE_CURRENT_SOURCE_DIR}/door/helpers/shell_key_door.cpp)
target_link_libraries(shell_key_door PRIVATE door_program)
add_dependencies(door_tests shell_key_door)
