# A program the keyboard's terminal test runs in tmux.
add_executable(pc_key_echo ${CMAKE_CURRENT_SOURCE_DIR}/pc/helpers/key_echo.cpp)
target_link_libraries(pc_key_echo PRIVATE pc)
add_dependencies(pc_tests pc_key_echo)
