# SCTP data channel over a real DTLS association on 127.0.0.1 (real usrsctp,
# OpenSSL and UDP sockets on both ends).
lumivane_add_test(NAME test_rtc_datachannel
  SOURCES datachannel_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
