# The wave diagram: a 10,000,000-sample set shown whole on a 1,920-pixel plot (Recalculate and
# paint) beside reading the samples alone and a bare QPainter polyline through the same columns;
# and one marker drag step on a 32,768-sample set.
if(TARGET kf_trdisplay)
  add_executable(wavediag_bench ${CMAKE_CURRENT_LIST_DIR}/wavediag_bench.cpp)
  target_link_libraries(wavediag_bench PRIVATE kf_trdisplay benchmark::benchmark)
endif()
