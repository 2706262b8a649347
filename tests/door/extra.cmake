# A door that only ends, for the delivery-at-exit tests and the soak script.
add_executable(ending_door ${CMAKE_CURRENT_SOURCE_DIR}/door/helpers/ending_door.cpp)
target_link_libraries(ending_door PRIVATE kit)
add_dependencies(door_tests ending_door)
