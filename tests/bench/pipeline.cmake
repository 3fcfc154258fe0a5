# The decoding stage (compressed ring in, I420 pictures out, through the
# video decoding thread) next to libavcodec decoding the same 1080p frames.
lumivane_add_bench(bench_pipeline
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/player/video_encode_fixture.cpp)
target_include_directories(bench_pipeline PRIVATE ${PROJECT_SOURCE_DIR}/tests/player)
target_link_libraries(bench_pipeline PRIVATE benchmark::benchmark lumivane_player)
