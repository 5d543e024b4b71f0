# Extraction: the per-set path (spectrum and features) under Google Benchmark, and the read floor
# used by extract_bench.sh (every set header and window read from the cached file, nothing else).
add_executable(extract_features_bench ${CMAKE_CURRENT_LIST_DIR}/extract_features_bench.cpp)
target_link_libraries(extract_features_bench PRIVATE kf_app kf_dsp benchmark::benchmark)
add_executable(extract_readfloor ${CMAKE_CURRENT_LIST_DIR}/extract_readfloor.cpp)
target_link_libraries(extract_readfloor PRIVATE kf_app kf_trfile)
