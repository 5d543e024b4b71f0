# The waveform window: one drag step of the extraction window (4,096 samples at FFT 4,096) with the
# settings following and the run's features recomputed, beside the same step without them and the
# feature computation alone.
if(TARGET kf_app_window AND TARGET kf_tragen)
  add_executable(waveform_bench ${CMAKE_CURRENT_LIST_DIR}/waveform_bench.cpp)
  target_link_libraries(waveform_bench PRIVATE kf_app_window kf_tragen benchmark::benchmark)
endif()
