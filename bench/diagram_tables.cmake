# Column reduction of the diagram tables against a plain per-column std::minmax_element loop.
if(TARGET kf_diagram)
  add_executable(diagram_tables_bench ${CMAKE_CURRENT_SOURCE_DIR}/diagram_tables_bench.cpp)
  target_link_libraries(diagram_tables_bench PRIVATE kf_diagram benchmark::benchmark benchmark::benchmark_main)
endif()
