if(OSTREL_UI)
  # The meaning search asks the embedding server double of the embed tests.
  ostrel_bench(app_panes LIBS ostrel_app)
  target_compile_definitions(bench_app_panes PRIVATE
                             OSTREL_EMBED_SERVER_DOUBLE="$<TARGET_FILE:ostrel-embed-server-double>")
  add_dependencies(bench_app_panes ostrel-embed-server-double)
endif()
