# The Features window's diagram over 1,000,000 records: per-tick update and redraw beside reading
# the records alone and drawing one dot per record.
if(TARGET kf_app_window)
  add_executable(featureplot_bench ${CMAKE_CURRENT_LIST_DIR}/featureplot_bench.cpp)
  target_link_libraries(featureplot_bench PRIVATE kf_app_window benchmark::benchmark)
endif()
