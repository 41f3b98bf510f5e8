# Build helpers shared by every component.

set(OSTREL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND OSTREL_WARNINGS -Wshadow=local)
endif()

set(OSTREL_SANITIZE "")
if(OSTREL_TSAN)
  set(OSTREL_SANITIZE -fsanitize=thread)
elseif(OSTREL_ASAN)
  set(OSTREL_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer)
endif()
if(OSTREL_FUZZ)
  set(OSTREL_SANITIZE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
add_compile_options(${OSTREL_SANITIZE})
add_link_options(${OSTREL_SANITIZE})
# The sanitizers slow the code several times over; the tests' bounds grow with it.
set(OSTREL_TEST_TIMEOUT_SCALE 1)
if(OSTREL_TSAN OR OSTREL_ASAN)
  set(OSTREL_TEST_TIMEOUT_SCALE 5)
endif()

# ostrel_library(<name> [SOURCES dirs...] [DEPS targets...] [QT])
# Makes the static library ostrel_<name> from the *.cpp files of the current
# folder (and of the extra folders given), with src/ on the include path.
function(ostrel_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_SOURCES)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  set(target ostrel_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    set(scope PUBLIC)
    target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# ostrel_tests(<component> [LIBS targets...] [ENV vars...] [TIMEOUT s]
#              [LABELS more...] [OWN_MAIN])
# One test executable per component from the *_test.cpp files of the current
# folder; each GoogleTest case becomes a CTest test labelled with the component.
# OWN_MAIN: the folder has a main of its own (no gtest_main).
function(ostrel_tests component)
  cmake_parse_arguments(ARG "QT;OWN_MAIN" "TIMEOUT" "LIBS;ENV;SOURCES;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(extra IN LISTS ARG_SOURCES)
    list(APPEND srcs ${extra})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(target ostrel_${component}_tests)
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${OSTREL_TEST_TIMEOUT_SCALE}")
  # A zone with daylight saving time, so date code is tested where it is hard.
  set(env "TZ=Europe/Madrid" "QT_QPA_PLATFORM=offscreen" "LC_ALL=C.UTF-8" ${ARG_ENV})
  set(labels ${component} ${ARG_LABELS})
  include(GoogleTest)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens its property list, which would split the
  # environment into separate properties; set it on the discovered tests after.
  set(envfile ${CMAKE_CURRENT_BINARY_DIR}/${target}_env.cmake)
  file(WRITE ${envfile}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${env}\" LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envfile})
endfunction()

# ostrel_bench(<name> LIBS targets...) makes bench_<name> from bench/<name>.cpp.
function(ostrel_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_compile_options(bench_${name} PRIVATE ${OSTREL_WARNINGS})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
