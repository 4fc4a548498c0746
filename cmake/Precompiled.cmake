# Precompiled headers: the standard library, Qt and GoogleTest headers that most sources
# include are parsed once per build tree instead of once per source.
#
# Each header of cmake/pch/ is compiled once, by a small target of its own (vdpch_<kind>), and
# every target of that kind reuses it. A compiler takes a precompiled header only from a
# compilation whose flags agree with its own, so a kind is a set of targets that agree:
#   std         no Qt, no GoogleTest (pixmora's engine and job)
#   std_tests   test programs without Qt
#   core        Qt Core
#   widgets     Qt Widgets
#   tests       test programs on Qt Widgets
# The host is position-independent exactly when its users are (Qt makes every user of it so),
# and defines only the macros that every user defines too (g++ drops a header compiled with a
# macro that the user lacks; clang refuses one compiled with another position independence
# or visibility, so the libraries built with hidden symbols take none).
#
# VD_PCH=OFF builds without them (to check that every source includes what it uses).
option(VD_PCH "Precompiled headers for the common Qt, standard and GoogleTest headers" ON)

set(VD_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# vd_test_code(TARGET...): the tests' own code (not the code they test, which keeps the build's
# optimisation) is optimised lightly in an optimised build (-Og): it compiles in about half the
# time, and a test's time is spent in the code under test.
function(vd_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
  endforeach()
endfunction()

function(vd_pch_host kind)
  if(NOT VD_PCH)
    return()
  endif()
  add_library(vdpch_${kind} OBJECT ${VD_PCH_DIR}/empty.cpp)
  target_link_libraries(vdpch_${kind} PRIVATE ${ARGN})
  target_precompile_headers(vdpch_${kind} PRIVATE ${VD_PCH_DIR}/${kind}.h)
  # clang records the headers' time stamps in the header it makes and refuses it when they
  # differ: a header taken from the compiler cache into a fresh clone would be refused.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(vdpch_${kind} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  if(kind MATCHES "tests$")
    vd_test_code(vdpch_${kind})
  endif()
endfunction()

# vd_use_pch(KIND TARGET...): the targets reuse the precompiled header of KIND.
function(vd_use_pch kind)
  if(NOT VD_PCH)
    return()
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM vdpch_${kind})
  endforeach()
endfunction()

vd_pch_host(std)
vd_pch_host(core Qt6::Core)
vd_pch_host(widgets Qt6::Widgets)

# vd_unity(TARGET...): the target's sources compiled a few at a time in one compilation
# (CMake's unity build), for the libraries of many small sources: each compilation pays the
# headers' template instantiations once. VD_UNITY=OFF compiles each source alone.
option(VD_UNITY "Compile the libraries' sources a few at a time" ON)
function(vd_unity)
  if(NOT VD_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
    # g++ warns of a class of a header with a member of an anonymous namespace's type unless the
    # class's file is the one compiled, which a unity build's is not.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endforeach()
endfunction()
