# Build helpers shared by every part of the tree.

include(GNUInstallDirs)

function(rivazaza_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
                         -Wnull-dereference -Wimplicit-fallthrough)
  if(RIVAZAZA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Each area maps to folders below src/, tests/ and bench/; only the ones that
# exist are added, so the tree builds while parts are still being written.
set(RIVAZAZA_AREA_util      "util")
set(RIVAZAZA_AREA_xbase     "data/xbase;data/sql;tools/dbf")
set(RIVAZAZA_AREA_sandbox   "sandbox")
set(RIVAZAZA_AREA_component "component")
# The core is one library, rz_core, with no Qt in it; each of its folders adds
# its sources to it with target_sources(rz_core ...).
set(RIVAZAZA_AREA_core      "app;data;nfse;layouts;output;forms;frontend;tools/empresa_demo;e2e")
# The desktop: Qt 6 widgets, the reports painted with QPainter and the
# browser pages. Only programs of their own link it (rivazaza-qt and the
# report renderer, the headless portal fetch); the terminal program never
# loads Qt.
set(RIVAZAZA_AREA_gui       "output/reports;gui/portal;gui;tools/relatorio;tools/portal")

function(rivazaza_add_area area)
  if(NOT DEFINED RIVAZAZA_AREA_${area})
    message(FATAL_ERROR "Unknown area '${area}' in RIVAZAZA_AREAS")
  endif()
  if(area STREQUAL "gui")
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport WebEngineWidgets Test)
    set(CMAKE_AUTOMOC ON)
  endif()
  if(area STREQUAL "core")
    add_library(rz_core STATIC "${CMAKE_SOURCE_DIR}/src/core_version.cpp")
    target_include_directories(rz_core PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_compile_definitions(rz_core PUBLIC
      RIVAZAZA_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
    rivazaza_warnings(rz_core)
  endif()
  foreach(dir IN LISTS RIVAZAZA_AREA_${area})
    foreach(root src tests bench)
      if(root STREQUAL "tests" AND NOT RIVAZAZA_TESTS)
        continue()
      endif()
      if(root STREQUAL "bench" AND NOT RIVAZAZA_BENCH)
        continue()
      endif()
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${root}/${dir}/CMakeLists.txt")
        add_subdirectory("${root}/${dir}" "${root}/${dir}")
      endif()
    endforeach()
  endforeach()
endfunction()

# rivazaza_test(NAME SOURCES a.cpp b.cpp LIBS lib... [TIMEOUT s] [LABELS ...])
# One GoogleTest program, run by CTest with a time limit.
function(rivazaza_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    RIVAZAZA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    RIVAZAZA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  rivazaza_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# rivazaza_bench(NAME SOURCES ... LIBS ...)
function(rivazaza_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  # bench/processo.h and the other helpers shared by benchmarks.
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  rivazaza_warnings(${name})
endfunction()

# The terminal program starts once per operation, and the dynamic loader's
# work on the shared C++ library (binding the program's symbols to it, its
# relocations and the pages they touch) was a fifth of a one-invoice run.
# Its copy of the C++ library is linked in; the C++ runtime's unwinder stays
# shared (libgcc_s), so the component module, which brings the shared C++
# library with it, and the program unwind through one unwinder. The desktop
# program links Qt, itself built on the shared C++ library, and keeps it.
# Sanitizer and fuzzing builds keep the shared library their runtimes expect.
function(rivazaza_cxx_estatico target)
  if(RIVAZAZA_STATIC_LIBSTDCXX AND NOT RIVAZAZA_SANITIZE AND NOT RIVAZAZA_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++)
    target_compile_definitions(${target} PRIVATE RIVAZAZA_CXX_ESTATICO=1)
  endif()
endfunction()

# The program itself, once the core is in the build.
function(rivazaza_add_program)
  if(TARGET rz_core AND EXISTS "${CMAKE_SOURCE_DIR}/src/main.cpp")
    add_executable(rivazaza "${CMAKE_SOURCE_DIR}/src/main.cpp")
    target_link_libraries(rivazaza PRIVATE rz_core)
    # The component is a module opened when a run first needs it.
    if(TARGET rivazaza-componente)
      add_dependencies(rivazaza rivazaza-componente)
      target_compile_definitions(rivazaza PRIVATE RIVAZAZA_HAS_COMPONENT=1)
    endif()
    rivazaza_warnings(rivazaza)
    rivazaza_cxx_estatico(rivazaza)
    install(TARGETS rivazaza RUNTIME DESTINATION bin)
  endif()
endfunction()
