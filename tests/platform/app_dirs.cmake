# Where the program keeps its files on a Linux desktop.
lumivane_add_test(NAME test_platform_app_dirs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_dirs_test.cpp
  LIBS lumivane_platform)
