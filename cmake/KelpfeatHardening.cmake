# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on: fortified
# library calls, a stack protector, format-string checks, read-only relocations bound at start.
# They change no arithmetic, so spectra stay bit-exact. Only for optimised builds without
# sanitizers: fortification needs optimisation, and the sanitizers bring checks of their own.
option(KF_HARDENING "Compile and link with the hardening flags of dpkg-buildflags" ON)

set(kf_hardening_wanted OFF)
if(KF_HARDENING AND NOT KF_SANITIZE AND NOT KF_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(KF_DPKG_BUILDFLAGS dpkg-buildflags)
  if(KF_DPKG_BUILDFLAGS)
    set(kf_hardening_wanted ON)
  else()
    message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
  endif()
endif()

if(kf_hardening_wanted)
  # Run in the source folder, so that the file-prefix map it adds makes the build's paths relative
  # (binaries then do not depend on where the tree was checked out).
  function(kf_buildflags variable result)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KF_DPKG_BUILDFLAGS} --get ${variable}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type keeps its own optimisation and debug information. -Wdate-time is dropped:
    # the About box shows the build date, which SOURCE_DATE_EPOCH (scripts/build.sh) pins.
    list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-Wdate-time$")
    set(${result} ${flags} PARENT_SCOPE)
  endfunction()
  kf_buildflags(CPPFLAGS kf_cppflags)
  kf_buildflags(CFLAGS kf_cflags)
  kf_buildflags(CXXFLAGS kf_cxxflags)
  kf_buildflags(LDFLAGS kf_ldflags)
  foreach(flag IN LISTS kf_cppflags)
    add_compile_options("${flag}")
  endforeach()
  foreach(flag IN LISTS kf_cflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag IN LISTS kf_cxxflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${kf_ldflags})
  string(JOIN " " kf_hardening_text ${kf_cppflags} ${kf_cxxflags} ${kf_ldflags})
  message(STATUS "Hardening flags: ${kf_hardening_text}")
endif()
