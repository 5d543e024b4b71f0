# The views of the Features window over 1,000,000 records and the location map over 100,000
# events: redraw and per-tick update, beside a bare QPainter drawing one dot per record.
if(TARGET kf_app_window)
  add_executable(views_bench ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp)
  target_link_libraries(views_bench PRIVATE kf_app_window benchmark::benchmark)
endif()
