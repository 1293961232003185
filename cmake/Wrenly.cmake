# Small helpers shared by every module's CMakeLists.txt.

# wrenly_library(NAME folder-relative sources... [DEPS targets...])
# Every .cpp in the calling folder is compiled unless SOURCES are given.
function(wrenly_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# wrenly_test(NAME SOURCES... DEPS targets... [LABELS labels...])
# One test executable per test folder; each GoogleTest case becomes a ctest test.
function(wrenly_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    WRENLY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    WRENLY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  if("x11" IN_LIST ARG_LABELS)
    # Keyboard focus and key grabs belong to the whole X display, so tests
    # that type into it take turns.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300
      PROPERTIES LABELS "${ARG_LABELS}" RESOURCE_LOCK x11_display ${timeout})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300 PROPERTIES LABELS "${ARG_LABELS}" ${timeout})
  endif()
endfunction()
