# The pipeline: the webrtc receive stage over a real session handle, the
# decoding stage threads with real libavcodec / libopus, a real play through
# the player handle (SDL's dummy audio driver), and loopback end to end.
lumivane_add_test(NAME test_player_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_encode_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rtc_receive_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_e2e_test.cpp
  LIBS lumivane_player
  LABELS unit threads)
