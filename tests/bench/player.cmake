# Ring and pacing throughput against a plain memcpy of the same bytes.
lumivane_add_bench(bench_player ${CMAKE_CURRENT_LIST_DIR}/player_bench.cpp)
target_link_libraries(bench_player PRIVATE benchmark::benchmark lumivane_player)
