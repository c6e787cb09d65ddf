# clipvane_library(NAME SOURCES ... [QT Core|Widgets...] [DEPS ...])
# One static library per source folder; the include root is src/. QT names
# the Qt modules the library may use (Core for Qt6::Core...), so that a
# layer's Qt stands apart from the libraries it builds on (DEPS).
function(clipvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;QT;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM ARG_QT PREPEND "Qt6::" OUTPUT_VARIABLE qtModules)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${qtModules})
endfunction()

# clipvane_test(NAME SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest program; every case becomes a CTest test, run headless.
function(clipvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} clipvane_test_support GTest::gtest GTest::gmock)
  # The tests' own sources are built for debugging rather than speed (gcc's
  # -Og): most of their code is assertions, which cost twice as long to
  # optimise fully. The code under test keeps the build's optimisation. Line
  # tables (-g1) are all a failing test's stack needs; a Debug build has the
  # full information.
  target_compile_options(${name} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")
  target_precompile_headers(${name} REUSE_FROM clipvane_test_support)
  target_compile_definitions(${name} PRIVATE
    CLIPVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    CLIPVANE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  # Rows are named by their name generators; the printed parameter value
  # stays out of the test name, where a struct would show as heap bytes.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1")
endfunction()
