# UDP transport, certificate, SRTP and DTLS: real sockets on 127.0.0.1 and real
# OpenSSL/libsrtp on both ends.
lumivane_add_test(NAME test_rtc_udp
  SOURCES udp_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
lumivane_add_test(NAME test_rtc_srtp
  SOURCES srtp_test.cpp
  LIBS lumivane_rtc)
lumivane_add_test(NAME test_rtc_dtls
  SOURCES dtls_test.cpp
  LIBS lumivane_rtc
  LABELS unit threads)
