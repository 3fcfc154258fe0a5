# Player core: rings, synchronisation buffer, URL, context; then the handle and
# the stage threads.
lumivane_add_test(NAME test_player_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syn_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
  LIBS lumivane_player
  LABELS unit)
lumivane_add_test(NAME test_player_handle
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/player_handle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zeph_thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_ring_race_test.cpp
  LIBS lumivane_player
  LABELS unit threads)
