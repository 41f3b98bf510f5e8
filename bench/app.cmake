if(OSTREL_UI)
  # The start-up probe is the program's start over a given folder, ended at
  # the first paint of a list row; the benchmark runs it as a fresh process.
  add_executable(ostrel-startup-probe ${CMAKE_CURRENT_SOURCE_DIR}/app_startup_probe.cpp)
  target_compile_options(ostrel-startup-probe PRIVATE ${OSTREL_WARNINGS})
  target_link_libraries(ostrel-startup-probe PRIVATE ostrel_app)
  ostrel_bench(app_startup LIBS ostrel_app)
  target_compile_definitions(bench_app_startup PRIVATE OSTREL_STARTUP_PROBE="$<TARGET_FILE:ostrel-startup-probe>")
  add_dependencies(bench_app_startup ostrel-startup-probe)
endif()
