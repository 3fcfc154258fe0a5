# The play stream (filing, frame assembly, feedback dispatch) on arbitrary datagrams.
lumivane_add_fuzzer(fuzz_play_stream ${CMAKE_CURRENT_LIST_DIR}/play_stream_fuzz.cpp lumivane_rtp)
