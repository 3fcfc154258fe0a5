# Session negotiation: SDP offer and answer, STUN, HTTP signaling. The
# signaling suite runs a small HTTP server on 127.0.0.1; the tool suite checks
# STUN bytes against an independent Python computation.
lumivane_add_test(NAME test_rtc_negotiation
  SOURCES sdp_offer_test.cpp sdp_answer_test.cpp stun_test.cpp stun_check_test.cpp
  LIBS lumivane_rtc)
lumivane_add_test(NAME test_rtc_signaling
  SOURCES signaling_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
lumivane_add_test(NAME test_rtc_stun_tool
  SOURCES stun_tool_test.cpp
  LIBS lumivane_rtc
  LABELS tool)
lumivane_add_test(NAME test_rtc_session_poll
  SOURCES session_poll_test.cpp
  LIBS lumivane_rtc)
