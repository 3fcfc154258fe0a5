# Renderer service: the cloud's answer is outside input.
lumivane_add_fuzzer(fuzz_cloud_answer ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloud_answer.cpp lumivane_service)
