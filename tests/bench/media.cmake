# Packets per second through zeph_play_on_rtp (SRTP unprotect, filing, frame
# assembly) for a 1080p stream, next to libsrtp's unprotect plus one memcpy.
lumivane_add_bench(bench_media ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(bench_media PRIVATE benchmark::benchmark lumivane_rtp lumivane_rtc)
