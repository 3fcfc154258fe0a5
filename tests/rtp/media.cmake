# Depacketizing, frame assembly, receiver feedback and the publishing
# packetizer, through their entry points with a steered clock.
lumivane_add_test(NAME test_rtp_media
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/frame_assembly_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cast_stats_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/feedback_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/packetizer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/key_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/receiver_report_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/twcc_feedback_test.cpp
  LIBS lumivane_rtp)

# The publisher's packets fed to the play stream through real SRTP contexts.
lumivane_add_test(NAME test_rtp_media_loop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_loop_test.cpp
  LIBS lumivane_rtp lumivane_rtc)

lumivane_add_test(NAME test_rtp_media_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_threads_test.cpp
  LIBS lumivane_rtp
  LABELS threads)
