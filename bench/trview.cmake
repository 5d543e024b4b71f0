# The waveform view: next set on a file of 1,000,000 sets and scrolling a 1,000,000-sample set,
# each beside reading the same samples alone.
if(TARGET kf_trdisplay)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(trview_bench ${CMAKE_CURRENT_LIST_DIR}/trview_bench.cpp)
  target_link_libraries(trview_bench PRIVATE kf_trdisplay Qt6::Test benchmark::benchmark)
endif()
