# The pages' figures: the bridge's round trip in the product's WebKitGTK view and in Chromium against the
# test host, the start to the first screen, and the sizes of the built pages. Figures only, never asserted.
# Build the tree, then run node bench/page_bench/page_bench.mjs (it finds this build's binaries from the
# environment ctest passes), or configure with -DULVO_RUN_BENCH=ON and run ctest -L bench -V.
find_program(ULVO_PAGE_BENCH_NODE node)
# The Context names the embedded pages, so the table the product links is linked here too (the pages served
# are the bench's own build).
if(TARGET ulvo_web_assets)
  set(page_bench_assets ulvo_web_assets)
else()
  set(page_bench_assets ulvo_stand_in_assets)
endif()
if(TARGET ulvo_shell_gtk AND TARGET ulvo_app AND TARGET ${page_bench_assets})
  pkg_check_modules(ULVO_PAGE_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  set(page_bench ${CMAKE_CURRENT_LIST_DIR}/page_bench)
  add_executable(ulvo_page_bench_gtk
    ${page_bench}/gtk_bench_main.cpp
    ${page_bench}/bridge_figures.cpp
    ${page_bench}/start_figures.cpp
    ${page_bench}/observed_app.cpp
    ${page_bench}/page_eval.cpp
    ${page_bench}/folder_pages.cpp)
  # The product's own parts: the application, the capture plug-in on the paced fake, the GTK backend.
  target_link_libraries(ulvo_page_bench_gtk PRIVATE
    ulvo_app ulvo_capture_plugin ulvo_shell_gtk ${page_bench_assets} ulvo_capture_fake PkgConfig::ULVO_PAGE_BENCH_GTK)
  target_compile_definitions(ulvo_page_bench_gtk PRIVATE
    PAGE_BENCH_LOOPS="${page_bench}/page_loops.js" PAGE_BENCH_MARKS="${page_bench}/start_marks.js")
endif()

if(ULVO_RUN_BENCH AND ULVO_PAGE_BENCH_NODE AND TARGET ulvo_page_bench_gtk AND TARGET ulvo-loopback
   AND TARGET ulvo-fake-service AND TARGET ulvo_web_pages)
  add_test(NAME page_bench
    COMMAND ${ULVO_PAGE_BENCH_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_bench/page_bench.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(page_bench PROPERTIES LABELS bench TIMEOUT 900 RUN_SERIAL TRUE
    ENVIRONMENT "ULVO_PAGE_BENCH_GTK=$<TARGET_FILE:ulvo_page_bench_gtk>;ULVO_LOOPBACK=$<TARGET_FILE:ulvo-loopback>;ULVO_FAKE_SERVICE=$<TARGET_FILE:ulvo-fake-service>;ULVO_WEB_SETTINGS=${CMAKE_BINARY_DIR}/web/web-settings.json;ULVO_WEB_DIST=${CMAKE_BINARY_DIR}/web/dist;ULVO_WITH_DISPLAY=${CMAKE_SOURCE_DIR}/shell/gtk/tests/with-display")
endif()
