# Upload throughput and memory: our request layer against curl, sending one 48 MiB file to the fake service.
# Run it directly (build/<dir>/bench/ulvo_upload_bench), or configure with -DULVO_RUN_BENCH=ON and run
# ctest --test-dir build/<dir> -L bench -V. Without that option no test is registered, so the default test
# run never runs it.
add_executable(ulvo_upload_bench_send ${CMAKE_CURRENT_LIST_DIR}/upload_bench_send.cpp)
target_link_libraries(ulvo_upload_bench_send PRIVATE ulvo_upload)

add_executable(ulvo_upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_bench_support.cpp)
target_link_libraries(ulvo_upload_bench PRIVATE benchmark::benchmark Threads::Threads)
target_compile_definitions(ulvo_upload_bench PRIVATE
  ULVO_FAKE_SERVICE_PATH="$<TARGET_FILE:ulvo-fake-service>"
  ULVO_BENCH_SEND_PATH="$<TARGET_FILE:ulvo_upload_bench_send>")
add_dependencies(ulvo_upload_bench ulvo-fake-service ulvo_upload_bench_send)

# Measurements, not behaviour: never part of the default test run. ULVO_RUN_BENCH=ON registers it as a ctest
# with the label `bench`.
option(ULVO_RUN_BENCH "Register the benchmarks as ctest tests (label bench)" OFF)
if(ULVO_RUN_BENCH)
  add_test(NAME upload_bench COMMAND ulvo_upload_bench)
  set_tests_properties(upload_bench PROPERTIES LABELS bench TIMEOUT 900 RUN_SERIAL TRUE)
endif()
