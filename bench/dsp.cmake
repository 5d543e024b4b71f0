# The spectrum engine's per-set path beside FFTW's single-precision real-input transform of the same
# size, the reference of what is physically reachable. FFTW is a benchmark-only dependency.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FFTW3F IMPORTED_TARGET fftw3f)
endif()
add_executable(dsp_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_bench.cpp)
target_link_libraries(dsp_bench PRIVATE kf_dsp benchmark::benchmark benchmark::benchmark_main)
if(FFTW3F_FOUND)
  target_link_libraries(dsp_bench PRIVATE PkgConfig::FFTW3F)
  target_compile_definitions(dsp_bench PRIVATE KF_HAVE_FFTW3F=1)
else()
  message(STATUS "fftw3f not found: dsp_bench runs without its FFTW reference")
endif()
