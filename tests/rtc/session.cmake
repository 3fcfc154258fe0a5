# The session's life with real units on 127.0.0.1: signaling to a controlled
# p2p peer, STUN, DTLS, SRTP/SRTCP, the demultiplexer, timers and close.
lumivane_add_test(NAME test_rtc_session
  SOURCES session_test.cpp session_requests_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)

# Loss recovery through a lossy UDP relay between two real sessions.
lumivane_add_test(NAME test_rtc_session_relay
  SOURCES session_relay_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
