# Session negotiation: the SDP parser (and what applies its result), the STUN
# decoder and checker, and the signaling reply parsers.
lumivane_add_fuzzer(fuzz_sdp_parse fuzz_sdp_parse.cpp lumivane_rtc)
lumivane_add_fuzzer(fuzz_stun fuzz_stun.cpp lumivane_rtc)
lumivane_add_fuzzer(fuzz_signaling_reply fuzz_signaling_reply.cpp lumivane_rtc)
