# RTP packets to I420 pictures (frame assembly, the compressed ring, the
# video decoding thread) next to libavcodec decoding the same 720p units.
lumivane_add_bench(bench_pipeline
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/player/video_encode_fixture.cpp)
target_include_directories(bench_pipeline PRIVATE ${PROJECT_SOURCE_DIR}/tests/player)
target_link_libraries(bench_pipeline PRIVATE benchmark::benchmark lumivane_player)
