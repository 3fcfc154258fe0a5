# The session's life with real units on 127.0.0.1: signaling to a controlled
# p2p peer, STUN, DTLS, SRTP/SRTCP, the demultiplexer, timers and close.
lumivane_add_test(NAME test_rtc_session
  SOURCES session_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
