# rtmp sources: tag conversion, FLV reading, the run-time loaded AAC / Speex
# decoders, and plays against a local RTMP server.

# A stand-in libfaad.so.2 (over libavcodec) in a directory of its own, which the
# AAC tests make their working directory.
add_library(rtmp_faad_fixture SHARED ${CMAKE_CURRENT_LIST_DIR}/rtmp_faad_fixture.cpp)
target_include_directories(rtmp_faad_fixture PRIVATE ${PROJECT_SOURCE_DIR})
pkg_check_modules(RTMP_FIXTURE_DEPS REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_link_libraries(rtmp_faad_fixture PRIVATE PkgConfig::RTMP_FIXTURE_DEPS)
set_target_properties(rtmp_faad_fixture PROPERTIES
  PREFIX "lib" OUTPUT_NAME "faad" SUFFIX ".so.2"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/rtmp_faad)

lumivane_add_test(NAME test_player_rtmp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rtmp_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rtmp_audio_test.cpp
  LIBS lumivane_player
  LABELS unit)
target_compile_definitions(test_player_rtmp PRIVATE RTMP_FAAD_DIR="${CMAKE_CURRENT_BINARY_DIR}/rtmp_faad")
add_dependencies(test_player_rtmp rtmp_faad_fixture)

lumivane_add_test(NAME test_player_rtmp_play
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rtmp_play_test.cpp
  LIBS lumivane_player
  LABELS unit threads)

# Plays from an ffmpeg process listening as an RTMP server on 127.0.0.1.
lumivane_add_test(NAME test_player_rtmp_server
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rtmp_server_test.cpp
  LIBS lumivane_player
  LABELS tool threads)
target_compile_definitions(test_player_rtmp_server PRIVATE RTMP_FAAD_DIR="${CMAKE_CURRENT_BINARY_DIR}/rtmp_faad")
add_dependencies(test_player_rtmp_server rtmp_faad_fixture)

# The same with the decoding threads of the stage table.
lumivane_add_test(NAME test_player_rtmp_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rtmp_pipeline_test.cpp
  LIBS lumivane_player
  LABELS tool threads)
