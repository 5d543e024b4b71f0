# Saving a 6,000 x 4,000 px (300 dpi poster) export of a diagram container as PNG and as
# 256-colour BMP, beside Qt's own QImage::save of the same picture in the same run, with the peak
# memory of each save measured in a child process. Run offscreen:
#   QT_QPA_PLATFORM=offscreen build/bench/imgexport_bench
if(TARGET kf_imgexport AND TARGET kf_diagramdemo)
  add_executable(imgexport_bench ${CMAKE_CURRENT_LIST_DIR}/imgexport_bench.cpp)
  target_link_libraries(imgexport_bench PRIVATE kf_imgexport kf_diagramdemo benchmark::benchmark)
endif()
