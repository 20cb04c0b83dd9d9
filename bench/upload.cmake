# Upload throughput and memory: our request layer against curl, sending one 48 MiB file to the fake service.
# Run it directly (build/<dir>/bench/ulvo_upload_bench), or configure with -DULVO_RUN_BENCH=ON and run
# ctest --test-dir build/<dir> -L bench -V. Without that option the test is registered but disabled, so the
# default test run never runs it.
add_executable(ulvo_upload_bench_send ${CMAKE_CURRENT_LIST_DIR}/upload_bench_send.cpp)
target_link_libraries(ulvo_upload_bench_send PRIVATE ulvo_upload)

add_executable(ulvo_upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
target_link_libraries(ulvo_upload_bench PRIVATE benchmark::benchmark Threads::Threads)
target_compile_definitions(ulvo_upload_bench PRIVATE
  ULVO_FAKE_SERVICE_PATH="$<TARGET_FILE:ulvo-fake-service>"
  ULVO_BENCH_SEND_PATH="$<TARGET_FILE:ulvo_upload_bench_send>")
add_dependencies(ulvo_upload_bench ulvo-fake-service ulvo_upload_bench_send)

add_test(NAME upload_bench COMMAND ulvo_upload_bench)
# Measurements, not behaviour: never part of the default test run. ULVO_RUN_BENCH=ON enables it.
option(ULVO_RUN_BENCH "Enable the benchmark tests in ctest" OFF)
set_tests_properties(upload_bench PROPERTIES LABELS bench TIMEOUT 900 RUN_SERIAL TRUE)
if(NOT ULVO_RUN_BENCH)
  set_tests_properties(upload_bench PROPERTIES DISABLED TRUE)
endif()
