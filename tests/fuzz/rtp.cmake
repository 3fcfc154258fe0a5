# RTP media transport decoders: RTP packet with header extensions, RTCP
# compound, STAP-A/AP and FU-A/FU.
set(rtp_fuzz_dir ${PROJECT_SOURCE_DIR}/tests/rtp/fuzz)
lumivane_add_fuzzer(fuzz_rtp_packet ${rtp_fuzz_dir}/rtp_packet_fuzz.cpp lumivane_rtp)
lumivane_add_fuzzer(fuzz_rtp_rtcp ${rtp_fuzz_dir}/rtcp_compound_fuzz.cpp lumivane_rtp)
lumivane_add_fuzzer(fuzz_rtp_aggregation ${rtp_fuzz_dir}/aggregation_fuzz.cpp lumivane_rtp)
lumivane_add_fuzzer(fuzz_rtp_fragment ${rtp_fuzz_dir}/fragment_fuzz.cpp lumivane_rtp)
lumivane_add_fuzzer(fuzz_rtp_twcc ${rtp_fuzz_dir}/twcc_fuzz.cpp lumivane_rtp)
