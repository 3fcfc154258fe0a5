# Platform pieces of the update agent: HTTP download, signature check, process start.
lumivane_add_test(NAME test_platform_update
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/http_session_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/signature_verify_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/process_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/update/test_http_server.cpp
    ${PROJECT_SOURCE_DIR}/tests/update/test_signing.cpp
  LIBS lumivane_platform
  LABELS unit threads)
target_include_directories(test_platform_update PRIVATE ${PROJECT_SOURCE_DIR}/tests/update)
