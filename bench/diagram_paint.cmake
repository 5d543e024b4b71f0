# Painting a 2D diagram with a min/max band into an image, beside a plain polyline reference.
if(TARGET kf_diagram)
  add_executable(diagram_paint_bench ${CMAKE_CURRENT_LIST_DIR}/diagram_paint_bench.cpp)
  target_link_libraries(diagram_paint_bench PRIVATE kf_diagram benchmark::benchmark)
endif()
