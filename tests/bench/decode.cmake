# 1080p H.264 decoding through ZephVideoDecoderFfmpeg next to libavcodec alone.
lumivane_add_bench(bench_decode
  ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/player/video_encode_fixture.cpp)
target_include_directories(bench_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests/player)
target_link_libraries(bench_decode PRIVATE benchmark::benchmark lumivane_player)
