# Stand-ins used by the renderer service: adapters, routes, Wi-Fi and the QR writer.
lumivane_add_test(NAME test_platform_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qr_png_test.cpp ${CMAKE_CURRENT_LIST_DIR}/net_adapters_test.cpp
  LIBS lumivane_platform)
