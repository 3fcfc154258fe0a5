# Decoding and audio output pieces: real libavcodec / libopus / speexdsp / SDL.
lumivane_add_test(NAME test_player_decode
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_encode_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_decoder_ffmpeg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/h264_header_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_decode_test.cpp
  LIBS lumivane_player
  LABELS unit)
# Starts SDL's audio thread and the render thread.
lumivane_add_test(NAME test_player_audio_output
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/audio_output_test.cpp
  LIBS lumivane_player
  LABELS unit threads)
