# Finds MPFR and GMP and defines the imported target ws_mpfr, or leaves it
# undefined (with a message) when either is missing. MPFR is the reference
# oracle of the logarithm tools and tests, never a dependency of the library.
if(NOT TARGET ws_mpfr)
  find_path(WS_MPFR_INCLUDE_DIR mpfr.h)
  find_library(WS_MPFR_LIBRARY mpfr)
  find_library(WS_GMP_LIBRARY gmp)
  if(WS_MPFR_INCLUDE_DIR AND WS_MPFR_LIBRARY AND WS_GMP_LIBRARY)
    add_library(ws_mpfr INTERFACE IMPORTED GLOBAL)
    target_include_directories(ws_mpfr INTERFACE ${WS_MPFR_INCLUDE_DIR})
    target_link_libraries(ws_mpfr INTERFACE ${WS_MPFR_LIBRARY} ${WS_GMP_LIBRARY})
  else()
    message(STATUS "MPFR or GMP not found (apt-get install libmpfr-dev): skipping the logarithm tools and MPFR tests")
  endif()
endif()
